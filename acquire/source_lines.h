// Which lines of a source the compact copy can leave out.
#pragma once

#include <cstdint>

#include "acquire/tag_parser.h"

namespace sintesi {

// Number of header lines: the lines before the element run, at most three
// (the first three when there is no run, `run_first` == `run_end`).
std::uint32_t header_line_count(std::uint32_t line_count, std::uint32_t run_first,
                                std::uint32_t run_end);

// The copy keeps the header and the element run and drops everything else,
// which is safe only for lines that draw nothing: blank lines, end tags,
// comments, title, desc and metadata. Returns the first line that the copy
// could not keep faithfully, and why: a line outside header and run that
// draws or may draw, or a header that leaves an element other than the svg
// root open (its end tag would be lost), closes the root or holds a style
// sheet.
struct UnkeptLine {
    std::uint32_t line = 0;  // 1-based, 0 when every line can be kept
    Refusal refusal = Refusal::None;
};
UnkeptLine first_unkept_line(char *const *line, std::uint32_t line_count, std::uint32_t run_first,
                             std::uint32_t run_end);

}  // namespace sintesi
