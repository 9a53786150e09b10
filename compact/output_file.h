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
// With replace_existing false an existing target is kept and the call fails
// (note->target_exists). On failure the target is as it was and no
// temporary file is left. Returns 1 or 0.
int store_file(const char *path, const char *data, std::size_t length, bool replace_existing,
               WriteNote *note);

// The same for a text given as consecutive pieces.
struct TextPiece {
    const char *data;
    std::size_t length;
};
int store_file(const char *path, const TextPiece *pieces, std::size_t count, bool replace_existing,
               WriteNote *note);

}  // namespace sintesi
