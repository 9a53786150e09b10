// Synthetic pages of music notation shaped like the pages the notation
// program exports: one element per line, glyph outlines placed with a
// transform, staff lines, stems, beams and slurs. Used by the page generator
// tool and by the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sintesi {

struct PageOptions {
    std::uint64_t records = 400;   // element lines (ignored when bytes > 0)
    std::uint64_t bytes = 0;       // approximate page size, instead of records
    std::uint64_t distinct = 12;   // distinct shareable glyph outlines
    std::uint64_t seed = 1;
    bool background = false;       // white page-sized background path first
    bool colours = false;          // some noteheads, stems and beams coloured
    bool fill_none = false;        // stroked triangles with fill="none"
    bool dashes = false;           // dash and miter attributes on polylines
    bool missing = false;          // some style attributes left out
    bool unclassed = false;        // classes outside the converter's table
    bool crlf = false;             // CR LF line ends
};

// What a generation wrote.
struct PageStats {
    std::uint64_t bytes = 0;
    std::uint64_t records = 0;      // element lines
    std::uint64_t shareable = 0;    // paths of shareable classes
};

// Writes the page to `out` (binary). Returns 1 on success, 0 on a write error.
int generate_page(const PageOptions &options, std::FILE *out, PageStats *stats = nullptr);

// Builds the page in a malloc'ed block (*data, to be freed with free()) of
// *size bytes plus a NUL. Returns 1 on success, 0 when memory ran out.
int generate_page_in_memory(const PageOptions &options, char **data, std::size_t *size,
                            PageStats *stats = nullptr);

// `count` different outlines of 24 bytes that all have one outline_hash (of
// key 0, as parsing takes it): the pages of tests and benchmarks that show
// the numbering of shared outlines staying linear on a page written to
// defeat it.
std::vector<std::string> outlines_with_one_hash(std::size_t count);

}  // namespace sintesi
