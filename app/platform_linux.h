#pragma once

#include "app/platform.h"

namespace sintesi {

// How the Linux program talks to its user, in the order the ways are tried.
enum class DesktopMode { Zenity, Kdialog, Terminal, None };

struct LinuxDesktop {
    DesktopMode mode;
    unsigned long last_error;  // reason the last dialog ended without a choice
    bool dialog_seen;          // the user has seen a dialog of `mode`
    char *held = nullptr;      // a choice too long for the chooser's buffer (malloc'd)
};

// zenity when it is installed and a display is set, else kdialog (also with
// a display), else prompts when standard input is a terminal, else none.
// A way that cannot show its first dialog (zenity or kdialog on a display
// they cannot open) gives way to the next; with none left every dialog fails
// and the mode is None.
DesktopMode pick_desktop_mode();

// The dialogs and notices of `desktop->mode`; `desktop` must outlive it.
// A choice too long for the chooser's name buffer is held and reported as
// such; the chooser's call that follows, with a larger buffer, takes it
// without a second dialog, and its notice asking to try again is not shown:
// unlike the Windows dialogs, these have no buffer of their own that the
// user must choose again to fill.
Platform linux_platform(LinuxDesktop *desktop);

// Frees what the desktop still holds.
void release_desktop(LinuxDesktop *desktop);

// Tells the user, who saw no dialog at all, why none could be shown and what
// would help: on standard error, and in an xmessage window where a display is
// set and xmessage can open one.
void tell_no_dialog_shown();

}  // namespace sintesi
