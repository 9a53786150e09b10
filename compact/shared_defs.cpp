#include "compact/shared_defs.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "compact/document.h"
#include "compact/element_lines.h"
#include "compact/text_out.h"

namespace sintesi {

namespace {

constexpr std::int32_t not_shared = -1;

bool shareable(std::int32_t class_index) {
    return class_index >= 0 && class_index < class_count && ((shareable_classes >> class_index) & 1u);
}

// Attributes that a path ignores but a use reads (x and y move it, href
// names what it draws, under whatever prefix, a name space declaration
// binds the prefix of its reference), and pathLength, which a path reads for its dashes
// but a use ignores: a path that carries one keeps its meaning only as
// itself.
bool means_else_on_use(std::string_view name) {
    const bool any_href = name == "href" || (name.size() > 5 && name.substr(name.size() - 5) == ":href");
    // A name space declaration would rebind the prefix of the use's own
    // reference (xmlns:xlink for --xlink).
    const bool declaration = name.substr(0, 5) == "xmlns";
    return name == "x" || name == "y" || any_href || declaration || name == "pathLength";
}

// A use passes on to its outline what is inherited; vector-effect is not,
// so a path that carries it is written as itself, as is one with an
// attribute that means something else on a use.
bool needs_own_element(const TagRecord &r) {
    const char *p = r.other;
    for (LineAttribute a; p && next_attribute(p, a);) {
        std::string_view name(a.name, a.name_length), value(a.value, a.value_length);
        if (name == "vector-effect" || (name == "style" && value.find("vector-effect") != value.npos)) return true;
        // A browser moves a use by the x and y of its style; a path has none.
        if (name == "style" && (style_declares(value, "x") || style_declares(value, "y"))) return true;
        if (means_else_on_use(name)) return true;
    }
    return false;
}

// A path without an outline has nothing to share: it stays itself.
bool is_shared(const TagRecord &r) {
    return r.kind != TagKind::Polyline && shareable(r.class_index) && r.d && !needs_own_element(r);
}

// The outlines met so far, by the hashes taken while parsing: each slot
// holds the record that stands first, in the copy's order, among those
// carrying its outline (plus one; 0 is empty), and the upper half of the
// outline's hash. A power of two of slots, at most half of them filled.
// Outlines chosen to collide (the hash has no secret: the same low bits, or
// the same whole hash) would fill one long run of slots that each new one
// walks, seconds to minutes for a few megabytes. A walk longer than
// `longest_walk` therefore stops the numbering, which starts again on the
// hashes taken anew with a key of its own, which no page can foresee. The
// ids do not depend on the slots.
struct OutlineTable {
    struct Slot {
        std::uint32_t first_plus_one;
        std::uint32_t hash;
    };
    Slot *slot = nullptr;
    std::size_t mask = 0;
    std::size_t longest_walk = 64;
};

constexpr std::uint32_t crowded = 0xFFFFFFFFu;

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
// where it goes; `crowded` after a walk longer than the table allows.
std::uint32_t slot_of(const OutlineTable &t, const TagRecord *records, std::uint32_t i) {
    const TagRecord &r = records[i];
    const std::uint32_t upper = static_cast<std::uint32_t>(r.d_hash >> 32);
    std::size_t walked = 0;
    for (std::size_t at = r.d_hash & t.mask;; at = (at + 1) & t.mask) {
        const OutlineTable::Slot &s = t.slot[at];
        if (!s.first_plus_one || (s.hash == upper && same_outline(records[s.first_plus_one - 1], r)))
            return static_cast<std::uint32_t>(at);
        if (++walked > t.longest_walk) return crowded;
    }
}

// Finds each shared record's slot (kept in `slot`) and each outline's first
// record in the copy's order: the least key, then the least source index.
// False where the table is crowded.
bool find_first_records(TagSet *tags, OutlineTable &table, std::uint32_t *slot) {
    TagRecord *records = tags->records;
    for (std::uint32_t i = tags->lead_count, k = 0; i < tags->record_count; ++i) {
        if (records[i].ref_id == not_shared) continue;
        if ((slot[k] = slot_of(table, records, i)) == crowded) return false;
        OutlineTable::Slot &s = table.slot[slot[k++]];
        if (!s.first_plus_one) s = {i + 1, static_cast<std::uint32_t>(records[i].d_hash >> 32)};
        else if (copy_key(records[i]) < copy_key(records[s.first_plus_one - 1])) s.first_plus_one = i + 1;
    }
    return true;
}

// The shared records' hashes taken anew with a key no page can foresee, the
// table emptied, and its walks no longer bounded: a second crowd is chance.
void rehash_with_key(TagSet *tags, OutlineTable &table) {
    std::random_device device;
    const std::uint64_t key = std::uint64_t{device()} << 32 ^ device();
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i)
        if (TagRecord &r = tags->records[i]; r.ref_id != not_shared) r.d_hash = outline_hash(r.d, r.d_length, key);
    std::memset(table.slot, 0, (table.mask + 1) * sizeof(OutlineTable::Slot));
    table.longest_walk = SIZE_MAX;
}

// The first records in the copy's order, which gives the ids: by key, each
// key's in source order (a counting sort of the first records).
bool order_first_records(const TagSet *tags, const OutlineTable &table, const std::uint32_t *slot,
                         SharedOutlines *outlines) {
    const TagRecord *records = tags->records;
    std::uint32_t next[key_count] = {};
    auto is_first = [&](std::uint32_t i, std::uint32_t k) { return table.slot[slot[k]].first_plus_one == i + 1; };
    std::uint32_t count = 0;
    for (std::uint32_t i = tags->lead_count, k = 0; i < tags->record_count; ++i)
        if (records[i].ref_id != not_shared && is_first(i, k++)) ++next[copy_key(records[i])], ++count;
    for (std::uint32_t key = 0, at = 0; key < key_count; ++key) {
        const std::uint32_t n = next[key];
        next[key] = at;
        at += n;
    }
    outlines->first = static_cast<std::uint32_t *>(std::malloc((count ? count : 1) * sizeof(std::uint32_t)));
    if (!outlines->first) return false;
    outlines->count = static_cast<std::int32_t>(count);
    for (std::uint32_t i = tags->lead_count, k = 0; i < tags->record_count; ++i)
        if (records[i].ref_id != not_shared && is_first(i, k++)) outlines->first[next[copy_key(records[i])]++] = i;
    return true;
}

}  // namespace

bool assign_shared_ids(TagSet *tags, SharedOutlines *outlines) {
    *outlines = SharedOutlines{};
    if (!tags || !tags->records) return true;
    TagRecord *records = tags->records;
    std::uint32_t marked = 0;
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i) {
        const bool shared = is_shared(records[i]);
        records[i].ref_id = shared ? 0 : not_shared;
        marked += shared;
    }
    if (!marked) return true;
    OutlineTable table;
    auto *slot = static_cast<std::uint32_t *>(std::malloc(std::size_t{marked} * sizeof(std::uint32_t)));
    bool ok = slot && make_table(&table, marked);
    if (ok && !find_first_records(tags, table, slot)) {
        rehash_with_key(tags, table);
        find_first_records(tags, table, slot);
    }
    ok = ok && order_first_records(tags, table, slot, outlines);
    if (ok) {
        // Each slot's id, where its first record stands among the firsts.
        for (std::int32_t id = 0; id < outlines->count; ++id) records[outlines->first[id]].ref_id = id;
        for (std::uint32_t i = tags->lead_count, k = 0; i < tags->record_count; ++i) {
            if (records[i].ref_id == not_shared) continue;
            records[i].ref_id = records[table.slot[slot[k++]].first_plus_one - 1].ref_id;
            records[i].kind = TagKind::Use;
        }
    }
    std::free(table.slot);
    std::free(slot);
    return ok;
}

void release_shared_outlines(SharedOutlines *outlines) {
    std::free(outlines->first);
    *outlines = SharedOutlines{};
}

void write_shared_definitions(const TagSet *tags, const SharedOutlines &outlines, const LineContext &context,
                              DocumentText *text) {
    for (std::int32_t id = 0; id < outlines.count; ++id) {
        const TagRecord &r = tags->records[outlines.first[id]];
        if (!context.options->deep || context.definitions[id].id >= 0) append_definition(text, context, id, r);
    }
}

}  // namespace sintesi
