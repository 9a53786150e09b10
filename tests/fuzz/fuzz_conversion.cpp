// Fuzz target: arbitrary bytes through the whole conversion in memory
// (acquire_tags_from_memory, compose_compact_document, release), checking
// what must hold for any input:
//   - a failed acquisition leaves the TagSet empty;
//   - once acquired, composing succeeds (inputs are far too small for an
//     allocation to fail), unless a line carries an id that the definitions
//     take, which refuses the source there;
//   - the text is exactly as long as it says, holds no NUL, starts after its
//     header with the definitions block and ends with "</svg>\n";
//   - it holds one element line per record and closes every group it opens;
//     only the deep copy nests groups, one level deep, for runs of equal
//     style of two lines or more;
//   - the same bytes give the same text twice;
//   - the deep copy is refused where the default one is, except for an id
//     in use (the two copies number their definitions differently), and is
//     never longer;
//   - a copy with xlink references and prefixed ids has the default copy's
//     header, with the xlink name space added once after a "<svg" or not
//     at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acquire/tag_parser.h"
#include "acquire/tag_records.h"
#include "compact/document.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool starts(const char *line, const char *prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// An element line: one of the three kinds, then its attributes or its end
// (the deep copy writes "<polyline/>" with no space).
bool element_line(const char *line) {
    for (const char *kind : {"<polyline", "<path", "<use"}) {
        std::size_t n = std::strlen(kind);
        if (std::strncmp(line, kind, n) == 0 && (line[n] == ' ' || line[n] == '/')) return true;
    }
    return false;
}

// One conversion; returns the text (malloc'd, caller frees) or null when the
// source is refused (*id_in_use says whether for an id the copy takes).
char *convert(const std::uint8_t *data, std::size_t size, std::size_t *length, bool *id_in_use,
              const sintesi::CopyOptions &options = {}, std::size_t *header_length = nullptr) {
    *id_in_use = false;
    sintesi::TagSet tags{};
    sintesi::AcquireNote note;
    if (!sintesi::acquire_tags_from_memory(reinterpret_cast<const char *>(data), size, &tags, &note)) {
        if (tags.records || tags.line_table.text || tags.record_count || tags.line_count)
            broken("a failed acquisition left records or lines behind");
        return nullptr;
    }
    const std::uint32_t records = tags.record_count;
    sintesi::DocumentText text;
    sintesi::WriteNote write_note;
    const int composed = sintesi::compose_compact_document(&tags, &text, &write_note, options);
    sintesi::release_tags(&tags);
    if (!composed) {
        if (write_note.refusal != sintesi::Refusal::IdInUse || !write_note.refused_line || text.data)
            broken("composing failed after a successful acquisition");
        *id_in_use = true;
        return nullptr;
    }
    if (!text.data || std::strlen(text.data) != text.length) broken("text length differs from its NUL");

    // Split into lines; the definitions block opens right after the header
    // (at most three lines, which may themselves hold a "<defs>" inside a
    // comment): at the last "<defs>" among the first four lines.
    std::uint32_t count = 0;
    for (const char *p = text.data; (p = std::strchr(p, '\n')); ++p) ++count;
    if (!text.length || text.data[text.length - 1] != '\n') broken("text does not end with a line feed");
    char **line = static_cast<char **>(std::malloc(count * sizeof(char *)));
    if (!line) broken("no memory for the line list");
    {
        char *p = text.data;
        for (std::uint32_t i = 0; i < count; ++i) {
            line[i] = p;
            p = std::strchr(p, '\n');
            *p++ = '\0';
        }
    }
    std::uint32_t i = 0, defs = count;
    for (; i < count && i < 4; ++i)
        if (std::strcmp(line[i], "<defs>") == 0) defs = i;
    if (defs == count) broken("no definitions block right after the header");
    if (header_length) *header_length = static_cast<std::size_t>(line[defs] - text.data);
    for (i = defs + 1; i < count && std::strcmp(line[i], "</defs>") != 0; ++i)
        if (!starts(line[i], "<path id=\"")) broken("a definitions line that is no shared outline");
    if (i == count) broken("the definitions block is never closed");
    // Groups hold element lines; in a deep copy a group may hold runs of
    // equal style, groups without a class of two lines or more.
    std::uint32_t elements = 0, depth = 0, run_lines = 0;
    for (++i; i + 1 < count; ++i) {
        const char *p = line[i];
        if (starts(p, "<g")) {
            const bool run = depth == 1 && options.deep && !starts(p, "<g class=");
            if (depth && !run) broken("a group opened inside another");
            ++depth;
            run_lines = 0;
        } else if (std::strcmp(p, "</g>") == 0) {
            if (!depth) broken("a group closed that was never opened");
            if (depth == 2 && run_lines < 2) broken("a run of equal style with fewer than two lines");
            --depth;
        } else if (element_line(p)) {
            if (!depth) broken("an element line outside a group");
            run_lines += depth == 2;
            ++elements;
        } else {
            broken("an unexpected line after the definitions");
        }
    }
    if (i >= count || std::strcmp(line[i], "</svg>") != 0) broken("text does not end with </svg>");
    for (i = 0; i < count; ++i) line[i][std::strlen(line[i])] = '\n';
    std::free(line);
    if (depth) broken("a group is never closed");
    if (elements != records) broken("element lines and records differ in number");
    *length = text.length;
    return text.data;  // the caller frees it (release_document frees with free)
}

// The header of the xlink copy against the default one's.
void check_xlink_header(const char *plain, std::size_t plain_header, const char *xlink, std::size_t xlink_header) {
    static const char name_space[] = " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    const std::size_t n = sizeof name_space - 1;
    if (xlink_header == plain_header) {
        if (std::memcmp(plain, xlink, plain_header) != 0) broken("the xlink copy changed the header");
        return;
    }
    if (xlink_header != plain_header + n) broken("the xlink copy's header grew by more than its name space");
    std::size_t at = 0;
    while (at < plain_header && plain[at] == xlink[at]) ++at;
    // The name space may match the text after it for a while: its start is
    // where the two headers last agree at a "<svg".
    while (at >= 4 && std::memcmp(xlink + at - 4, "<svg", 4) != 0) --at;
    if (at < 4 || std::memcmp(xlink + at, name_space, n) != 0 ||
        std::memcmp(xlink + at + n, plain + at, plain_header - at) != 0)
        broken("the xlink name space is not added right after a <svg");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::size_t first_length = 0, second_length = 0, first_header = 0;
    bool first_id = false, second_id = false, deep_id = false;
    char *first = convert(data, size, &first_length, &first_id, {}, &first_header);
    char *second = convert(data, size, &second_length, &second_id);
    if (!first != !second) broken("the same bytes were once refused, once converted");
    if (first && (first_length != second_length || std::memcmp(first, second, first_length) != 0))
        broken("the same bytes gave two different texts");
    sintesi::CopyOptions deep_options;
    deep_options.deep = true;
    std::size_t deep_length = 0;
    char *deep = convert(data, size, &deep_length, &deep_id, deep_options);
    if (!first != !deep && !(first ? deep_id : first_id))
        broken("the deep copy was refused where the default one was not, or the reverse");
    if (first && deep && deep_length > first_length) broken("the deep copy is longer than the default one");
    std::free(deep);
    sintesi::CopyOptions xlink_options;
    xlink_options.xlink = true;
    xlink_options.id_prefix = "p";
    std::size_t xlink_length = 0, xlink_header = 0;
    bool xlink_id = false;
    char *xlink = convert(data, size, &xlink_length, &xlink_id, xlink_options, &xlink_header);
    if (!first != !xlink && !(first ? xlink_id : first_id))
        broken("the xlink copy was refused where the default one was not, or the reverse");
    if (first && xlink) check_xlink_header(first, first_header, xlink, xlink_header);
    std::free(xlink);
    std::free(first);
    std::free(second);
    return 0;
}
