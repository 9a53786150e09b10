// Glyph outlines written once in the definitions block and referenced by id.
#pragma once

#include <cstdint>

#include "acquire/tag_records.h"

namespace sintesi {

struct DocumentText;

inline constexpr std::uint32_t shareable_classes = 0x40B5E7u;

// Marks the path records (from the first Path record on, leading background
// records excluded) and numbers the shared outlines: kind Use and ref_id >= 0
// for shared paths, ref_id -1 for paths written as themselves. Ids follow
// the array order of each outline's first record. Returns the number of ids,
// or -1 when no memory is left for the outline table.
std::int32_t assign_shared_ids(TagSet *tags);

// Appends one definition line per id, in id order.
void write_shared_definitions(const TagSet *tags, DocumentText *text);

}  // namespace sintesi
