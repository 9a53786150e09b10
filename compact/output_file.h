// Storing a finished text without ever leaving a target half written.
#pragma once

#include <cstddef>

#include "compact/document.h"

namespace sintesi {

// Writes `length` bytes of `data` to a new temporary file in the folder of
// `path` (created exclusively, under an unpredictable name), closes it, and
// only then puts it in place of `path`. On Linux, where the file system
// makes unnamed files, the temporary file has no name until it is complete,
// so a process killed while it writes leaves nothing behind. Line feeds reach the file as the
// platform's text mode writes them (CR LF on Windows). The file gets the
// permissions of the target it replaces, or those of an ordinary new file.
// A target that is a symbolic link (or a chain of them) to a regular file
// replaces that file, in that file's folder, and the links stay; a link to
// nothing is refused (note->dangling_link). A target that exists and is no
// regular file (a device, a pipe, a socket, or a link to one) is written
// directly, without a temporary file, and is never replaced; so is a name
// for one of this process's own descriptors (/dev/stdout, /dev/fd/N), which
// is written into that descriptor even where it is a regular file. With
// replace_existing false an existing target of any kind is kept and the call
// fails (note->target_exists). On failure a replaced target is as it was and
// no temporary file is left. Returns 1 or 0.
int store_file(const char *path, const char *data, std::size_t length, bool replace_existing,
               WriteNote *note);

#ifdef _WIN32
// Whether `path` is a name in the device space other than a drive's
// ("\\.\pipe\x", not "\\.\C:\x"): such names are never opened to learn what
// they are, since opening a pipe's name would connect to its server.
bool in_device_space(const char *path);
#endif

}  // namespace sintesi
