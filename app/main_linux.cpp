// The desktop program on Linux: one conversion run with the desktop's own
// dialogs, or prompts in the terminal. Exit code 0 whenever the user saw the
// dialogs (whatever came of them), 1 when none could be shown at all.
#include "app/platform_linux.h"

int main() {
    sintesi::LinuxDesktop desktop{sintesi::pick_desktop_mode(), 0, false};
    sintesi::Platform platform = sintesi::linux_platform(&desktop);
    int code = sintesi::run_conversion(&platform);
    sintesi::release_desktop(&desktop);
    if (desktop.mode == sintesi::DesktopMode::None) {
        sintesi::tell_no_dialog_shown();
        return 1;
    }
    return code;
}
