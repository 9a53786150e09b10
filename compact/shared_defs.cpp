#include "compact/shared_defs.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "acquire/parts.h"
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

std::uint32_t first_path(const TagSet *tags) {
    std::uint32_t i = tags->lead_count;
    while (i < tags->record_count && tags->records[i].kind == TagKind::Polyline) ++i;
    return i;
}

std::uint64_t hash_text(const char *text, std::size_t n) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text + i, n - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// Numbering by comparing each new outline with every later one: the way
// used when no memory is left for the table below.
void number_by_scan(TagRecord *records, std::uint32_t from, std::uint32_t count) {
    std::int32_t next_id = 0;
    for (std::uint32_t i = from; i < count; ++i) {
        if (records[i].ref_id != unnumbered) continue;
        records[i].kind = TagKind::Use;
        records[i].ref_id = next_id;
        for (std::uint32_t j = i + 1; j < count; ++j)
            if (records[j].ref_id == unnumbered && std::strcmp(records[j].d, records[i].d) == 0) {
                records[j].kind = TagKind::Use;
                records[j].ref_id = next_id;
            }
        ++next_id;
    }
}

// The same numbering through a hash table of the outlines met so far: ids
// still follow the array order of each outline's first record.
bool number_by_table(TagRecord *records, std::uint32_t from, std::uint32_t count, std::uint32_t marked,
                     std::size_t page_bytes) {
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(marked)) size *= 2;
    struct Slot {
        std::uint32_t record_plus_one;  // 0: empty
        std::uint32_t hash;
    };
    auto *table = static_cast<Slot *>(std::calloc(size, sizeof(Slot)));
    if (!table) return false;
    // On a large page the outlines are hashed beforehand in parts side by
    // side; the numbering itself must follow the array order. Without memory
    // for the hashes, each is computed on the way.
    const unsigned parts = part_count(page_bytes);
    std::uint64_t *hashes =
        parts > 1 ? static_cast<std::uint64_t *>(std::malloc(std::size_t{count - from} * sizeof(std::uint64_t))) : nullptr;
    if (hashes) {
        auto hash_part = [&](unsigned p) {
            for (std::uint32_t i = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts);
                 i < end; ++i)
                if (records[i].ref_id == unnumbered) hashes[i - from] = hash_text(records[i].d, records[i].d_length);
        };
        run_in_parts(parts, hash_part);
    }
    // The outlines are hashed a few records ahead of their lookup, and their
    // slots fetched meanwhile: with many distinct outlines the table is far
    // larger than the caches.
    constexpr std::uint32_t ahead = 16;
    struct Pending {
        std::uint32_t record;
        std::uint64_t hash;
    } queue[ahead];
    std::uint32_t queued = 0, head = 0, scan = from;
    auto refill = [&]() {
        while (queued < ahead && scan < count) {
            std::uint32_t i = scan++;
            if (records[i].ref_id != unnumbered) continue;
            std::uint64_t h = hashes ? hashes[i - from] : hash_text(records[i].d, records[i].d_length);
            __builtin_prefetch(&table[h & (size - 1)]);
            queue[(head + queued++) % ahead] = {i, h};
        }
    };
    std::int32_t next_id = 0;
    for (refill(); queued; refill()) {
        Pending next = queue[head];
        head = (head + 1) % ahead;
        --queued;
        TagRecord &r = records[next.record];
        std::uint32_t h32 = static_cast<std::uint32_t>(next.hash >> 32);
        for (std::size_t at = next.hash & (size - 1);; at = (at + 1) & (size - 1)) {
            Slot &slot = table[at];
            if (!slot.record_plus_one) {
                slot = {next.record + 1, h32};
                r.ref_id = next_id++;
                break;
            }
            const TagRecord &owner = records[slot.record_plus_one - 1];
            if (slot.hash == h32 && owner.d_length == r.d_length &&
                std::memcmp(owner.d, r.d, r.d_length) == 0) {
                r.ref_id = owner.ref_id;
                break;
            }
        }
        r.kind = TagKind::Use;
    }
    std::free(hashes);
    std::free(table);
    return true;
}

}  // namespace

void assign_shared_ids(TagSet *tags) {
    if (!tags || !tags->records) return;
    TagRecord *records = tags->records;
    const std::uint32_t count = tags->record_count;
    const std::uint32_t from = first_path(tags);
    std::uint32_t marked = 0;
    for (std::uint32_t i = from; i < count; ++i) {
        // A path without an outline has nothing to share: it stays itself.
        bool share = shareable(records[i].class_index) && records[i].d && !needs_own_element(records[i]);
        records[i].ref_id = share ? unnumbered : not_shared;
        marked += share;
    }
    if (marked && !number_by_table(records, from, count, marked, tags->size_budget))
        number_by_scan(records, from, count);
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
