#pragma once

// The set-up the simulator benchmarks share: the programs next to the
// benchmark, a private application-data folder, the simulator started.

#include "tests/support/simfixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace BenchSim {

// Starts `sim` with the application data under `work`; empty, or why not.
inline QString start(const QTemporaryDir &work, SimFixture &sim)
{
    if (qEnvironmentVariableIsEmpty("SKYREND_BIN_DIR"))
        qputenv("SKYREND_BIN_DIR", QFile::encodeName(QCoreApplication::applicationDirPath()));
    qputenv("APPDATA", QFile::encodeName(work.path() + "/appdata"));
    return sim.start();
}

} // namespace BenchSim
