// Turning a source page into a TagSet: its lines, and one record per line of
// its element run, in the order of the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acquire/tag_records.h"

namespace sintesi {

// Why a source that could be read was refused.
enum class Refusal : int {
    None = 0,
    NotAPage,         // its head holds no svg start tag (empty, an image, a letter...)
    Truncated,        // it does not end with the root's end tag </svg>
    CutByCtrlZ,       // a Ctrl-Z at refused_line ended the text before its end
    LineNotKept,      // refused_line draws, or may draw, and the copy would lose it
    RunLineNotPlain,  // refused_line, in the element run, is not a plain start tag
    StyleSheet,       // refused_line holds a style sheet (it would select by class)
    HeaderOpen,       // the header leaves an element open at refused_line, or
                      // closes the root there
    IdInUse,          // refused_line carries an id that the definitions use
    AlreadyCompact,   // it is a compact copy already; refused_line opens its
                      // definitions block
    RootTagTooLong,   // the svg start tag, begun at refused_line, does not end
                      // within the lines the header may take (three)
    Utf16,            // it begins with a UTF-16 byte order mark
    RootTagLate,      // the svg start tag begins at refused_line, after the
                      // lines the header may take (three)
    RootClosedInHeader,  // refused_line, in the header, closes the root: the
                         // page is not written one element a line (all of
                         // it on one line, line ends of CR alone)
};

// Why an acquisition failed, for callers that tell the user more than the
// one message.
struct AcquireNote {
    int error = 0;                   // errno of a failed open or read, else 0
    std::uint32_t refused_line = 0;  // 1-based number of the first line that
                                     // the copy could not keep, else 0
    Refusal refusal = Refusal::None;
    std::uint32_t root_line = 0;     // 1-based line on which the svg start tag
                                     // begins, 0 where reading stopped before it
    bool too_large = false;          // counts or size budget beyond 32 bits
};

// Fills `tags` (which must be empty) from the file at `path`. Returns 1 on
// success, 0 on failure (then `tags` is empty).
int acquire_tags(const char *path, TagSet *tags, AcquireNote *note = nullptr);

// The same for a source held in memory.
int acquire_tags_from_memory(const char *data, std::size_t size, TagSet *tags,
                             AcquireNote *note = nullptr);

// Position directly after the first occurrence of `pattern` in `line`, or null.
const char *find_attribute(const char *line, const char *pattern);

// Whether the NUL-terminated `text` begins with `prefix`; the comparison
// stops at the first byte that differs, the text's NUL included.
inline bool begins_with(const char *text, std::string_view prefix) {
    for (char c : prefix)
        if (*text++ != c) return false;
    return true;
}

}  // namespace sintesi
