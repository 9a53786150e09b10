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

// Numbering through a hash table of the outlines met so far: ids still
// follow the array order of each outline's first record. `hashes`, when
// given, holds each marked record's outline hash (computed beforehand in
// parts); otherwise each is computed on the way.
bool number_by_table(TagRecord *records, std::uint32_t from, std::uint32_t count, std::uint32_t marked,
                     const std::uint64_t *hashes) {
    const std::size_t size = table_size(marked);
    struct Slot {
        std::uint32_t record_plus_one;  // 0: empty
        std::uint32_t hash;
    };
    auto *table = static_cast<Slot *>(std::calloc(size, sizeof(Slot)));
    if (!table) return false;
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
            std::uint64_t h = hashes ? hashes[i - from] : outline_hash(records[i].d, records[i].d_length);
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

// The numbering of a page whose outline hashes are known, taking outlines
// whose hashes meet on one probe of the table with equal upper halves for
// equal: the
// loop that must follow the array order then touches only the hashes, a
// table of them and the records' marks, and the outlines themselves are
// compared afterwards in parts side by side. Returns false, with every mark
// put back, when two different outlines were taken for one (or no memory is
// left): the exact numbering then runs.
bool number_by_hashes(TagRecord *records, std::uint32_t from, std::uint32_t count, std::uint32_t marked,
                      const std::uint64_t *hashes, unsigned parts) {
    const std::size_t size = table_size(marked);
    struct Slot {
        std::uint32_t tag;          // upper half of the hash
        std::uint32_t id_plus_one;  // 0: empty
    };
    auto *table = static_cast<Slot *>(std::calloc(size, sizeof(Slot)));
    auto *first_of = static_cast<std::uint32_t *>(std::malloc(std::size_t{marked} * sizeof(std::uint32_t)));
    bool ok = table && first_of;
    if (ok) {
        constexpr std::uint32_t ahead = 16;
        std::uint32_t next_id = 0;
        for (std::uint32_t i = from; i < count; ++i) {
            if (i + ahead < count) __builtin_prefetch(&table[hashes[i + ahead - from] & (size - 1)]);
            if (records[i].ref_id != unnumbered) continue;
            const std::uint64_t h = hashes[i - from];
            const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
            std::size_t at = h & (size - 1);
            while (table[at].id_plus_one && table[at].tag != tag) at = (at + 1) & (size - 1);
            if (!table[at].id_plus_one) {
                table[at] = {tag, next_id + 1};
                first_of[next_id++] = i;
            }
            records[i].ref_id = static_cast<std::int32_t>(table[at].id_plus_one - 1);
            records[i].kind = TagKind::Use;
        }
        bool differs[max_parts] = {};
        auto compare = [&](unsigned p) {
            for (std::uint32_t i = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts);
                 i < end && !differs[p]; ++i) {
                if (i + lookahead < end) __builtin_prefetch(records[i + lookahead].d);
                const TagRecord &r = records[i];
                if (r.kind != TagKind::Use) continue;
                const TagRecord &first = records[first_of[r.ref_id]];
                differs[p] = &first != &r && (first.d_length != r.d_length || std::memcmp(first.d, r.d, r.d_length) != 0);
            }
        };
        run_in_parts(parts, compare);
        for (unsigned p = 0; p < parts; ++p) ok = ok && !differs[p];
        if (!ok)
            for (std::uint32_t i = from; i < count; ++i)
                if (records[i].kind == TagKind::Use) records[i].kind = TagKind::Path, records[i].ref_id = unnumbered;
    }
    std::free(first_of);
    std::free(table);
    return ok;
}

}  // namespace

std::uint64_t outline_hash(const char *text, std::size_t n) {
    // Four lanes take eight bytes each per round, independently of one
    // another, so that the multiplications overlap; a round is a bijection
    // of its lane's state. The lanes are folded into one at the end.
    constexpr std::uint64_t k = 0xFF51AFD7ED558CCDull;
    auto round = [](std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * k;
        return h ^ (h >> 32);
    };
    std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ n, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                             0x27D4EB2F165667C5ull};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; ++l) {
            std::uint64_t w;
            std::memcpy(&w, text + i + 8 * l, 8);
            lane[l] = round(lane[l], w);
        }
    std::uint64_t h = lane[0];
    for (int l = 1; l < 4; ++l) h = round(h, lane[l]);
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text + i, 8);
        h = round(h, w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text + i, n - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

void assign_shared_ids(TagSet *tags) {
    if (!tags || !tags->records) return;
    TagRecord *records = tags->records;
    const std::uint32_t count = tags->record_count;
    const std::uint32_t from = first_path(tags);
    if (from == count) return;
    // Marking and hashing go in parts side by side on a large page. Without
    // memory for the hashes, each is computed during the numbering.
    const unsigned parts = part_count(tags->size_budget);
    auto *hashes = static_cast<std::uint64_t *>(std::malloc(std::size_t{count - from} * sizeof(std::uint64_t)));
    std::uint32_t marked_in[max_parts] = {};
    auto mark = [&](unsigned p) {
        for (std::uint32_t i = part_start(from, count, p, parts), end = part_start(from, count, p + 1, parts); i < end;
             ++i) {
            // A path without an outline has nothing to share: it stays itself.
            if (i + lookahead < end) __builtin_prefetch(records[i + lookahead].d);
            TagRecord &r = records[i];
            bool share = shareable(r.class_index) && r.d && !needs_own_element(r);
            r.ref_id = share ? unnumbered : not_shared;
            if (hashes) hashes[i - from] = share ? outline_hash(r.d, r.d_length) : 0;
            marked_in[p] += share;
        }
    };
    run_in_parts(parts, mark);
    std::uint32_t marked = 0;
    for (unsigned p = 0; p < parts; ++p) marked += marked_in[p];
    if (marked && !(hashes && number_by_hashes(records, from, count, marked, hashes, parts)) &&
        !number_by_table(records, from, count, marked, hashes))
        number_by_scan(records, from, count);
    std::free(hashes);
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
