#pragma once

#include "app/platform.h"

namespace sintesi {

// How the Linux program talks to its user, chosen once at start.
enum class DesktopMode { Zenity, Kdialog, Terminal, None };

struct LinuxDesktop {
    DesktopMode mode;
    unsigned long last_error;  // reason the last dialog ended without a choice
};

// zenity when it is installed and a display is set, else kdialog (also with
// a display), else prompts when standard input is a terminal, else none: then
// every dialog fails.
DesktopMode pick_desktop_mode();

// The dialogs and notices of `desktop->mode`; `desktop` must outlive it.
Platform linux_platform(LinuxDesktop *desktop);

}  // namespace sintesi
