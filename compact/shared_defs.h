// Glyph outlines written once in the definitions block and referenced by id.
#pragma once

#include <cstdint>

#include "acquire/tag_records.h"

namespace sintesi {

struct DocumentText;
struct PartThreads;

inline constexpr std::uint32_t shareable_classes = 0x40B5E7u;

// Marks the path records (from the first Path record on, leading background
// records excluded) and numbers the shared outlines: kind Use and ref_id >= 0
// for shared paths, ref_id -1 for paths written as themselves. A large page
// is numbered in parts, on `threads` when given.
void assign_shared_ids(TagSet *tags, PartThreads *threads = nullptr);

// Appends one definition line per id, in id order.
void write_shared_definitions(const TagSet *tags, DocumentText *text, PartThreads *threads = nullptr);

}  // namespace sintesi
