// kz_dashcam: the recorder program.
#include <cstdio>
#include <unistd.h>

#include "app_util.h"
#include "kz_app.h"
#include "kz_common.h"

using kzapp::kTag;

int main()
{
    installSignals();
    if (KZ_MoveConfigDBFromParam("/opt/dashcam/bin/config.db") == 0)
        KZ_LOGE(kTag, "KZ_MoveConfigDBFromParam FAIL!");
    checkRtcClock();
    DebugMode_CheckMode();
    if (initApp() < 0)
        return 0;
    msgLoop();
    int closeStatus = getSysCloseStatus();
    uninitApp();
    if (closeStatus != 0) {
        // Power-off and reboot leave the modules loaded and their threads
        // running (the board goes down next): end without running the
        // process's exit-time destructors under those threads.
        fflush(nullptr);
        _exit(0);
    }
    return 0;
}
