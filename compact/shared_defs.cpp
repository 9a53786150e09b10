#include "compact/shared_defs.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "compact/document.h"
#include "compact/text_out.h"

namespace sintesi {

namespace {

constexpr std::int32_t unnumbered = -2;
constexpr std::int32_t not_shared = -1;

bool shareable(std::int32_t class_index) {
    return class_index >= 0 && class_index < class_count && ((shareable_classes >> class_index) & 1u);
}

// A use passes on to its outline what is inherited; vector-effect is not,
// so a path that carries it is written as itself.
bool needs_own_element(const TagRecord &r) {
    const char *p = r.other;
    if (!p) return false;
    for (LineAttribute a; next_attribute(p, a);) {
        std::string_view name(a.name, a.name_length), value(a.value, a.value_length);
        if (name == "vector-effect" || (name == "style" && value.find("vector-effect") != value.npos)) return true;
    }
    return false;
}

// A path without an outline has nothing to share: it stays itself.
bool is_shared(const TagRecord &r) { return shareable(r.class_index) && r.d && !needs_own_element(r); }

std::uint32_t first_path(const TagSet *tags) {
    std::uint32_t i = tags->lead_count;
    while (i < tags->record_count && tags->records[i].kind == TagKind::Polyline) ++i;
    return i;
}

// The outlines met so far, by the hashes taken while parsing: each slot
// holds a record whose outline it stands for (plus one; 0 is empty) and
// the upper half of that outline's hash. A power of two of slots, at most
// half of them filled.
struct OutlineTable {
    struct Slot {
        std::uint32_t record_plus_one;
        std::uint32_t hash;
    };
    Slot *slot = nullptr;
    std::size_t mask = 0;
};

bool make_table(OutlineTable *t, std::uint32_t outlines) {
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(outlines)) size *= 2;
    t->slot = static_cast<OutlineTable::Slot *>(std::calloc(size, sizeof(OutlineTable::Slot)));
    t->mask = size - 1;
    return t->slot != nullptr;
}

bool same_outline(const TagRecord &a, const TagRecord &b) {
    return a.d_length == b.d_length && std::memcmp(a.d, b.d, a.d_length) == 0;
}

// The slot of record i's outline: the one that holds it, or the empty one
// where it goes.
OutlineTable::Slot &slot_of(OutlineTable &t, const TagRecord *records, std::uint32_t i) {
    const TagRecord &r = records[i];
    const std::uint32_t upper = static_cast<std::uint32_t>(r.d_hash >> 32);
    for (std::size_t at = r.d_hash & t.mask;; at = (at + 1) & t.mask) {
        OutlineTable::Slot &s = t.slot[at];
        if (!s.record_plus_one || (s.hash == upper && same_outline(records[s.record_plus_one - 1], r))) return s;
    }
}

}  // namespace

std::int32_t assign_shared_ids(TagSet *tags) {
    if (!tags || !tags->records) return 0;
    TagRecord *records = tags->records;
    const std::uint32_t from = first_path(tags), count = tags->record_count;
    std::uint32_t marked = 0;
    for (std::uint32_t i = from; i < count; ++i) {
        const bool shared = is_shared(records[i]);
        records[i].ref_id = shared ? unnumbered : not_shared;
        marked += shared;
    }
    OutlineTable table;
    if (marked && !make_table(&table, marked)) return -1;
    std::int32_t next_id = 0;
    for (std::uint32_t i = from; i < count; ++i) {
        TagRecord &r = records[i];
        if (r.ref_id != unnumbered) continue;
        OutlineTable::Slot &s = slot_of(table, records, i);
        if (!s.record_plus_one) s = {i + 1, static_cast<std::uint32_t>(r.d_hash >> 32)};
        r.ref_id = s.record_plus_one == i + 1 ? next_id++ : records[s.record_plus_one - 1].ref_id;
        r.kind = TagKind::Use;
    }
    std::free(table.slot);
    return next_id;
}

void write_shared_definitions(const TagSet *tags, DocumentText *text) {
    if (!tags || !tags->records) return;
    std::int32_t next_id = 0;
    for (std::uint32_t i = first_path(tags); i < tags->record_count; ++i) {
        const TagRecord &r = tags->records[i];
        if (r.kind != TagKind::Use || r.ref_id != next_id) continue;
        append(text, "<path id=\"");
        append_int(text, next_id++);
        append(text, "\" d=\"");
        append(text, r.d, r.d_length);
        append(text, "\"/>\n", 4);
    }
}

}  // namespace sintesi
