#pragma once

#include "app/platform.h"

namespace sintesi {

// What the Windows platform keeps between the calls of one run: whether the
// last dialog's choice was refused because its name did not survive the
// ANSI conversion (then that dialog reports a failure, its notice shown).
struct WindowsDialogs {
    bool refused = false;
};

// The common dialogs and MessageBoxA, on the caller's `dialogs`.
Platform windows_platform(WindowsDialogs *dialogs);

// Why a path that an ANSI call of the dialogs handed back in `code_page` may
// not name what the user chose. Under UTF-8 every name survives. Under
// another code page a character that it lacks comes back as "?" or as a
// look-alike ("Σta.svg" as "Sta.svg", which may be another file beside it).
enum class NameFault {
    none,             // the path names the choice
    unrepresentable,  // a "?", or a component that exists only as a neighbour's look-alike
    look_alike,       // a component exists, and so does a neighbour that reads the same
};

// Checks the path and, for each component after its root, the names in that
// component's folder: converted to `code_page` as the dialog converted the
// choice, another name there must not read as the component does.
NameFault chosen_name_fault(const char *path, unsigned code_page);

}  // namespace sintesi
