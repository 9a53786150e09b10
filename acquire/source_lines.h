// Which lines of a source the compact copy keeps, and whether the source is
// a whole page at all.
#pragma once

#include <cstdint>

#include "acquire/tag_parser.h"

namespace sintesi {

// A reason to refuse the source, and the 1-based line it concerns (0 when
// it concerns no line).
struct UnkeptLine {
    std::uint32_t line = 0;
    Refusal refusal = Refusal::None;
};

// What the lines around the element run [run_first, run_end) tell (the run
// is empty, run_first == run_end, when the source has none).
struct SourceCheck {
    // Header lines, which the copy writes verbatim: the lines up to the one
    // on which the svg start tag ends, then those after it that hold only
    // blanks, comments, title, desc and metadata, each closed on its line;
    // all before the run, and at most three in all.
    std::uint32_t header_count = 0;
    // The svg root's start tag, when the header holds it.
    RootTag root;
    // The 1-based line on which that tag begins, 0 where none was read.
    std::uint32_t root_line = 0;
    // Whether the source is no page (Refusal::NotAPage), is cut short
    // (Truncated), or holds a line outside header and run that the copy
    // would lose (the first such line).
    UnkeptLine problem;
};

// A source is a page when its first line that is not blank is the XML
// declaration, a comment or the svg start tag, and that tag begins in the
// header; it is whole when it ends with the root's end tag, after which only
// comments may follow. The copy drops the lines outside header and run,
// which is safe only for lines that draw nothing: blank lines, end tags,
// comments, title, desc and metadata. A header that leaves an element other
// than the root open (its end tag would be lost), closes the root, or holds
// a style sheet (it would select by the classes that the copy moves onto the
// groups) cannot be kept either. `line` may hold absent entries, read as
// empty lines.
SourceCheck check_source_lines(char *const *line, std::uint32_t line_count, std::uint32_t run_first,
                               std::uint32_t run_end);

}  // namespace sintesi
