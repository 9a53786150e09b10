// The desktop program on Linux: one conversion run with the desktop's own
// dialogs, or prompts in the terminal.
#include "app/platform_linux.h"

int main() {
    sintesi::LinuxDesktop desktop{sintesi::pick_desktop_mode(), 0};
    sintesi::Platform platform = sintesi::linux_platform(&desktop);
    return sintesi::run_conversion(&platform);
}
