// Reading a whole text file into a LineTable, with the line-end handling of a
// text-mode stream on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "acquire/tag_records.h"

namespace sintesi {

// Reads `path` and splits it at `separator`. On success stores the number of
// lines in *line_count and returns the table; on failure returns an empty
// table (text null) and leaves *line_count untouched. *error, when given,
// receives the errno of a failed open, the reason of read_whole (EISDIR for
// a folder, a failed read's errno), ENOMEM, or EFBIG for a text longer than
// the 32-bit counts allow (0 otherwise).
LineTable read_line_table(std::uint32_t *line_count, const char *path, char separator,
                          int *error = nullptr);

// The same for bytes already in memory (standard input, tests, fuzzing).
// *error, when given, receives ENOMEM when memory runs out, EFBIG when the
// text is longer than the 32-bit counts allow (0 otherwise).
LineTable line_table_from_memory(std::uint32_t *line_count, const char *data, std::size_t size,
                                 char separator, int *error = nullptr);

// The error of a read during which the file changed: another program saved
// it meanwhile, and what was read may hold parts of two versions. A value
// of its own, beyond those of errno and of the system's codes.
inline constexpr int source_changed_while_read = -0x10000;

// Reads the whole of an open file (a pipe or a device as well) into a new
// block, to free with std::free, with room for a NUL after the text: in one
// read when its size is known, else in doubling pieces. Returns the block and
// its length, or null with *error set: EISDIR for a folder, EFBIG for a file
// whose size passes what the 32-bit counts allow (it is not read), ENOMEM,
// source_changed_while_read for a file whose size or content's time changed
// while it was read, or the errno of the failed read (EIO when it gives none).
char *read_whole(std::FILE *file, std::size_t *length, int *error);

}  // namespace sintesi
