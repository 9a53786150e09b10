// The desktop program on Windows: a GUI program without a window or console
// whose whole life is one conversion run.
#include <windows.h>

#include "app/platform_windows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    sintesi::WindowsDialogs dialogs;
    sintesi::Platform platform = sintesi::windows_platform(&dialogs);
    return sintesi::run_conversion(&platform);
}
