/*
 * Registers the plugfix resources once, guarded by a static flag.
 */
#include "plugfix/plugfixresources.h"

#include <QtGlobal>

void initPlugfixResources()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Q_INIT_RESOURCE(plugfix);
}
