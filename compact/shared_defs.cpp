#include "compact/shared_defs.h"

#include <atomic>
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

// Slots of a hash table for `marked` outlines: a power of two, at most half
// of them filled.
std::size_t table_size(std::uint32_t marked) {
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(marked)) size *= 2;
    return size;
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

// Numbering through a hash table of the outlines met so far, one record
// after the other: ids follow the array order of each outline's first
// record.
bool number_by_table(TagRecord *records, std::uint32_t from, std::uint32_t count, std::uint32_t marked) {
    const std::size_t size = table_size(marked);
    struct Slot {
        std::uint32_t record_plus_one;  // 0: empty
        std::uint32_t hash;
    };
    auto *table = static_cast<Slot *>(std::calloc(size, sizeof(Slot)));
    if (!table) return false;
    // The slots of the records a few ahead are fetched meanwhile: with many
    // distinct outlines the table is far larger than the caches.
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
            std::uint64_t h = records[i].d_hash;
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
    std::free(table);
    return true;
}

// The numbering of a page whose outline hashes are known, in parts side by
// side. Outlines whose hashes meet on one probe of the table with equal upper
// halves are taken for one; each slot of the table keeps the least index of
// the records that claim it, which is the first record of that outline. The
// first records, counted in each part, are numbered in array order from the
// total of the parts before; every other record then takes its first
// record's id, and the outlines are compared. Returns false, with every mark
// put back, when two different outlines were taken for one (or no memory is
// left): the exact numbering then runs. Overwrites `hashes`: a marked
// record's entry becomes its slot, then the index of its first record.
bool number_by_hashes(TagRecord *records, std::uint32_t from, std::uint32_t count, std::uint32_t marked,
                      std::uint64_t *hashes, unsigned parts, PartThreads *threads) {
    const std::size_t size = table_size(marked);
    // A slot: upper half of the hash, then 1 + the least index; 0 is empty.
    auto *table = static_cast<std::uint64_t *>(std::calloc(size, sizeof(std::uint64_t)));
    if (!table) return false;
    auto claim = [&](unsigned p) {
        const std::uint32_t begin = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts);
        constexpr std::uint32_t ahead = 16;
        for (std::uint32_t i = begin; i < end; ++i) {
            if (i + ahead < end) __builtin_prefetch(&table[hashes[i + ahead - from] & (size - 1)]);
            if (records[i].ref_id != unnumbered) continue;
            const std::uint64_t h = hashes[i - from], tag = h >> 32 << 32, mine = tag | (i + 1);
            std::size_t at = h & (size - 1);
            for (;; at = (at + 1) & (size - 1)) {
                std::atomic_ref<std::uint64_t> slot(table[at]);
                std::uint64_t seen = slot.load(std::memory_order_relaxed);
                while (seen == 0 && !slot.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
                }
                if (seen == 0) break;              // claimed
                if ((seen ^ tag) >> 32) continue;  // another outline's slot
                while (seen > mine && !slot.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
                }
                break;
            }
            hashes[i - from] = at;
        }
    };
    run_in_parts(threads, parts, claim);
    // Each record's slot gives way to its first record's index, and the
    // first records are counted.
    std::uint32_t firsts[max_parts + 1] = {};
    auto find_firsts = [&](unsigned p) {
        const std::uint32_t begin = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts);
        constexpr std::uint32_t ahead = 16;
        std::uint32_t found = 0;
        for (std::uint32_t i = begin; i < end; ++i) {
            if (i + ahead < end) __builtin_prefetch(&table[hashes[i + ahead - from]]);
            if (records[i].ref_id != unnumbered) continue;
            const std::uint32_t first = static_cast<std::uint32_t>(table[hashes[i - from]]) - 1;
            hashes[i - from] = first;
            found += first == i;
        }
        firsts[p + 1] = found;
    };
    run_in_parts(threads, parts, find_firsts);
    std::free(table);
    for (unsigned p = 0; p < parts; ++p) firsts[p + 1] += firsts[p];
    auto number_firsts = [&](unsigned p) {
        std::int32_t next_id = static_cast<std::int32_t>(firsts[p]);
        for (std::uint32_t i = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts);
             i < end; ++i)
            if (records[i].ref_id == unnumbered && hashes[i - from] == i) {
                records[i].ref_id = next_id++;
                records[i].kind = TagKind::Use;
            }
    };
    run_in_parts(threads, parts, number_firsts);
    bool differs[max_parts] = {};
    auto follow = [&](unsigned p) {
        const std::uint32_t begin = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts);
        bool differ = false;
        for (std::uint32_t i = begin; i < end && !differ; ++i) {
            if (i + lookahead < end && records[i + lookahead].ref_id == unnumbered) {
                __builtin_prefetch(records[i + lookahead].d);
                __builtin_prefetch(&records[hashes[i + lookahead - from]]);
            }
            TagRecord &r = records[i];
            if (r.ref_id != unnumbered) continue;
            const TagRecord &first = records[hashes[i - from]];
            differ = first.d_length != r.d_length || std::memcmp(first.d, r.d, r.d_length) != 0;
            r.ref_id = first.ref_id;
            r.kind = TagKind::Use;
        }
        differs[p] = differ;
    };
    run_in_parts(threads, parts, follow);
    bool ok = true;
    for (unsigned p = 0; p < parts; ++p) ok = ok && !differs[p];
    if (!ok)
        for (std::uint32_t i = from; i < count; ++i)
            if (records[i].kind == TagKind::Use) records[i].kind = TagKind::Path, records[i].ref_id = unnumbered;
    return ok;
}

}  // namespace

void assign_shared_ids(TagSet *tags, PartThreads *threads) {
    if (!tags || !tags->records) return;
    TagRecord *records = tags->records;
    const std::uint32_t count = tags->record_count;
    const std::uint32_t from = first_path(tags);
    if (from == count) return;
    // Marking goes in parts side by side on a large page; the marked
    // records' hashes are gathered for the numbering, which works on them in
    // place. Without memory for them, the numbering by table runs.
    const unsigned parts = part_count(tags->size_budget);
    auto *hashes = static_cast<std::uint64_t *>(std::malloc(std::size_t{count - from} * sizeof(std::uint64_t)));
    std::uint32_t marked_in[max_parts] = {};
    auto mark = [&](unsigned p) {
        std::uint32_t marks = 0;
        for (std::uint32_t i = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts); i < end;
             ++i) {
            // A path without an outline has nothing to share: it stays itself.
            TagRecord &r = records[i];
            bool share = shareable(r.class_index) && r.d && !needs_own_element(r);
            r.ref_id = share ? unnumbered : not_shared;
            if (hashes) hashes[i - from] = share ? r.d_hash : 0;
            marks += share;
        }
        marked_in[p] = marks;
    };
    run_in_parts(threads, parts, mark);
    std::uint32_t marked = 0;
    for (unsigned p = 0; p < parts; ++p) marked += marked_in[p];
    if (marked && !(hashes && number_by_hashes(records, from, count, marked, hashes, parts, threads)) &&
        !number_by_table(records, from, count, marked))
        number_by_scan(records, from, count);
    std::free(hashes);
}

namespace {

void append_definition(DocumentText *text, std::int32_t id, const TagRecord &r) {
    append(text, "<path id=\"");
    append_int(text, id);
    append(text, "\" d=\"");
    append(text, r.d, r.d_length);
    append(text, "\"/>\n", 4);
}

// The definitions of a large page. Each part of the records lists those of
// its slice whose id exceeds every id before them in the slice: every first
// record of an outline is among them. Taken in order, a listed record whose
// id is the next one is the first record of its outline. Returns false when
// no memory is left for the lists.
bool write_definitions_in_parts(const TagSet *tags, std::uint32_t from, unsigned parts, DocumentText *text,
                                PartThreads *threads) {
    const std::uint32_t count = tags->record_count;
    auto *listed = static_cast<std::uint32_t *>(std::malloc(std::size_t{count - from} * sizeof(std::uint32_t)));
    if (!listed) return false;
    std::uint32_t listed_in[max_parts] = {};
    auto list = [&](unsigned p) {
        const std::uint32_t begin = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts);
        std::int32_t highest = -1;
        std::uint32_t *at = listed + (begin - from);
        for (std::uint32_t i = begin; i < end; ++i) {
            const TagRecord &r = tags->records[i];
            if (r.kind != TagKind::Use || r.ref_id <= highest) continue;
            highest = r.ref_id;
            *at++ = i;
        }
        listed_in[p] = static_cast<std::uint32_t>(at - (listed + (begin - from)));
    };
    run_in_parts(threads, parts, list);
    std::int32_t next_id = 0;
    for (unsigned p = 0; p < parts; ++p) {
        const std::uint32_t *l = listed + (part_start(from, count, p, parts) - from);
        for (std::uint32_t k = 0; k < listed_in[p]; ++k)
            if (tags->records[l[k]].ref_id == next_id) append_definition(text, next_id++, tags->records[l[k]]);
    }
    std::free(listed);
    return true;
}

}  // namespace

void write_shared_definitions(const TagSet *tags, DocumentText *text, PartThreads *threads) {
    if (!tags || !tags->records) return;
    const std::uint32_t from = first_path(tags);
    const unsigned parts = part_count(tags->size_budget);
    if (parts > 1 && write_definitions_in_parts(tags, from, parts, text, threads)) return;
    std::int32_t next_id = 0;
    for (std::uint32_t i = from; i < tags->record_count; ++i) {
        const TagRecord &r = tags->records[i];
        if (r.kind == TagKind::Use && r.ref_id == next_id) append_definition(text, next_id++, r);
    }
}

}  // namespace sintesi
