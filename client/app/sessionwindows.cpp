#include "client/app/sessionwindows.h"

#include "client/app/loginloop.h"

namespace SessionWindows {

void fill(LoginLoopSteps &steps)
{
    Q_UNUSED(steps);
}

} // namespace SessionWindows
