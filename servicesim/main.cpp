/*
 * Takes the directory from --dir, prepares signals before SimApp is built, and exits with the
 * app's run result.
 */
#include <cstring>
#include <iostream>
#include <string>

#include "servicesim/simapp.h"

int main(int argc, char **argv)
{
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
    }
    // Exits with status 2 when --dir is missing or is the last argument.
    if (dir.empty()) {
        std::cerr << "usage: servicesim --dir DIR" << std::endl;
        return 2;
    }
    SimApp::prepareSignals();
    SimApp app(dir);
    return app.run();
}
