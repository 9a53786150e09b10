// Assembling the compact document and storing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acquire/tag_parser.h"
#include "acquire/tag_records.h"

namespace sintesi {

// The compact text being assembled: `data` holds `length` bytes and a NUL
// once complete; `capacity` is the room for text, the NUL aside. `failed`
// tells that memory ran out while it grew, or, for a region of a larger
// text (`fixed`, which never grows), that its room ran out.
struct DocumentText {
    char *data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    bool failed = false;
    bool fixed = false;
};

// Why a write failed, for callers that tell the user more.
struct WriteNote {
    int error = 0;               // errno of the failed step, else 0 (on Windows, a
                                 // system error without an errno, negated)
    bool target_exists = false;  // refused: the target exists and may not be replaced
    bool dangling_link = false;  // refused: the target is a link to nothing
    std::uint64_t written = 0;   // bytes that reached the target
    // The source cannot be copied after all: a line of it (refused_line)
    // carries an id that the definitions block would give an outline
    // (Refusal::IdInUse). Nothing was written.
    std::uint32_t refused_line = 0;
    Refusal refusal = Refusal::None;
};

// How the copy is written. The default copy keeps every text as the source
// writes it; the deep one writes each in its shortest exact form: path data
// (relative where shorter, computed exactly on the source's decimals),
// transforms, a use's placement as x and y, a scale common to every use of
// a definition on the definition, a definition used once inline again, and
// lines of one group that follow each other with one style of their own in
// a group that says it once.
// References can be written as xlink:href (for tools that read no plain
// href), and definition ids can carry a prefix (for copies placed side by
// side in one page); the prefix must be a valid XML name start, at most
// max_id_prefix bytes.
inline constexpr std::size_t max_id_prefix = 32;
struct CopyOptions {
    bool deep = false;
    bool xlink = false;
    std::string_view id_prefix;
};

// Whether `prefix` may begin the copy's ids: empty, or the start of an XML
// name in ASCII (a letter or "_", then letters, digits, "-", "_" or "."),
// at most max_id_prefix bytes, that does not end with a digit: "p1" and
// "p11" would both write "p110" (the 10th of one, the 0th of the other),
// and two pages placed in one HTML page would draw each other's glyphs.
bool is_valid_id_prefix(std::string_view prefix);

// Whether the last character of `prefix` is a digit.
bool ends_with_digit(std::string_view prefix);

// Assembles the compact text of `tags` (changing its records in place).
// Returns 1 and fills *text (to be freed with release_document) or 0; an
// id prefix that is not valid gives 0 with EINVAL in the note.
int compose_compact_document(TagSet *tags, DocumentText *text, WriteNote *note = nullptr,
                             const CopyOptions &options = {});
void release_document(DocumentText *text);

// Composes the compact text and stores it at `path` through a new temporary
// file that replaces the target only once complete. With replace_existing
// false an existing target is left alone and the call fails. Returns 1 or 0.
int write_compact_document(const char *path, TagSet *tags);
int write_compact_document(const char *path, TagSet *tags, bool replace_existing,
                           WriteNote *note, const CopyOptions &options = {});

}  // namespace sintesi
