// Glyph outlines written once in the definitions block and referenced by id.
#pragma once

#include <cstdint>

#include "acquire/tag_records.h"

namespace sintesi {

struct DocumentText;

inline constexpr std::uint32_t shareable_classes = 0x40B5E7u;

// The order in which the copy writes records: by kind, then class, each in
// source order. The key of a record that names no class is that of class
// 23, last in its kind.
inline constexpr std::uint32_t key_count = 2 * (class_count + 1);
inline std::uint32_t copy_key(const TagRecord &r) {
    return static_cast<std::uint32_t>(r.kind == TagKind::Polyline ? 0 : 1) * (class_count + 1) +
           static_cast<std::uint32_t>(r.class_index);
}

// The shared outlines of a page: for each id, the record whose outline it
// is, the first in the copy's order to carry it.
struct SharedOutlines {
    std::uint32_t *first = nullptr;
    std::int32_t count = 0;
};

// Marks the path records (leading background records excluded) and numbers
// the shared outlines: kind Use and ref_id >= 0 for shared paths, ref_id -1
// for paths written as themselves. Ids follow the copy's order of each
// outline's first record. False when no memory is left for the numbering.
bool assign_shared_ids(TagSet *tags, SharedOutlines *outlines);
void release_shared_outlines(SharedOutlines *outlines);

struct LineContext;

// Appends one definition line per id, in id order (in a deep copy, per id
// that stays a definition).
void write_shared_definitions(const TagSet *tags, const SharedOutlines &outlines, const LineContext &context,
                              DocumentText *text);

}  // namespace sintesi
