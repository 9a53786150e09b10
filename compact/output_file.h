// Storing a finished text without ever leaving a target half written.
#pragma once

#include <cstddef>

#include "compact/document.h"

namespace sintesi {

// Writes `length` bytes of `data` to a new temporary file in the folder of
// `path` (created exclusively, under an unpredictable name), closes it, and
// only then puts it in place of `path`. Line feeds reach the file as the
// platform's text mode writes them (CR LF on Windows). The file gets the
// permissions of the target it replaces, or those of an ordinary new file.
// A target that is a symbolic link (or a chain of them) to a regular file
// replaces that file, in that file's folder, and the links stay; a link to
// nothing is refused (note->dangling_link). A target that exists and is no
// regular file (a device, a pipe, a socket, or a link to one) is written
// directly, without a temporary file, and is never replaced. With
// replace_existing false an existing target of any kind is kept and the call
// fails (note->target_exists). On failure a replaced target is as it was and
// no temporary file is left. Returns 1 or 0.
int store_file(const char *path, const char *data, std::size_t length, bool replace_existing,
               WriteNote *note);

// The same, step by step, for a text written while it is still being laid
// out. open_output makes ready the target `path` as store_file does (1, or
// 0 with note->error); write_output appends to it and returns false once any
// write has failed; finish_output closes it and, when every write succeeded,
// puts a temporary file in place of the target (1), else removes it (0);
// abandon_output removes it and leaves the target alone. A target written in
// place has received whatever was written before a failure.
struct OutputFile {
    int fd = -1;
    char *temporary = nullptr;  // null when the target is written in place
    char *replaced = nullptr;   // the regular file a link names, or null for the target itself
    bool in_place = false;
    bool failed = false;
};
int open_output(const char *path, bool replace_existing, OutputFile *out, WriteNote *note);
bool write_output(OutputFile *out, const char *data, std::size_t length, WriteNote *note);
int finish_output(OutputFile *out, const char *path, bool replace_existing, WriteNote *note);
void abandon_output(OutputFile *out);

}  // namespace sintesi
