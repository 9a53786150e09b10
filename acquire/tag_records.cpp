/*
 * Hashes outline text, reads numeric ids out of attribute values and frees a TagSet. The least-id
 * search walks a text with the attribute scanner and passes each value through the prefix check to
 * the digit parser, keeping the minimum. The functions share no state: the scan position belongs
 * to the caller, and only the release changes a TagSet.
 */
#include "acquire/tag_records.h"

#include <cstdlib>
#include <cstring>

namespace sintesi {

std::uint64_t outline_hash(const char *text, std::size_t n, std::uint64_t key) {
    // Four lanes take eight bytes each per round, independently of one
    // another, so that the multiplications overlap; a round is a bijection
    // of its lane's state. The lanes are folded into one at the end.
    constexpr std::uint64_t k = 0xFF51AFD7ED558CCDull;
    // Multiplying by an odd k can be undone modulo 2^64, and so can the xor with the upper half,
    // so two different states fed the same word stay different.
    auto round = [](std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * k;
        return h ^ (h >> 32);
    };
    std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ n ^ key, 0xC2B2AE3D27D4EB4Full ^ key, 0x165667B19E3779F9ull ^ key,
                             0x27D4EB2F165667C5ull ^ key};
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
    // The last 0 to 7 bytes are padded with zeros. A text and the same text with a NUL added can
    // give equal tails; n in lane 0's seed tells them apart.
    std::uint64_t tail = 0;
    std::memcpy(&tail, text + i, n - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

namespace {

// A character reference may spell any number ("&#48;" is 0): an id that
// holds one is taken as the least, which every definitions block uses.
bool holds_reference(const char *value, std::size_t length) { return std::memchr(value, '&', length) != nullptr; }

}  // namespace

std::uint32_t numeric_id(const char *value, std::size_t length) {
    if (holds_reference(value, length)) return 0;
    // Ten digits cannot overflow the 64-bit n. "0" passes, "007" does not; 2147483647 is the
    // largest value accepted below.
    if (length == 0 || length > 10 || (value[0] == '0' && length > 1)) return no_numeric_id;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9') return no_numeric_id;
        n = n * 10 + static_cast<unsigned>(value[i] - '0');
    }
    return n < 0x80000000u ? static_cast<std::uint32_t>(n) : no_numeric_id;
}

std::uint32_t prefixed_numeric_id(const char *value, std::size_t length, std::string_view prefix) {
    // Tested on the whole value, before the prefix, because a reference may spell part of the
    // prefix too.
    if (holds_reference(value, length)) return 0;
    if (length < prefix.size() || std::string_view(value, prefix.size()) != prefix) return no_numeric_id;
    return numeric_id(value + prefix.size(), length - prefix.size());
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool next_id_attribute(const char *s, std::size_t n, std::size_t *at, std::string_view *value) {
    for (std::size_t i = *at; i + 2 < n; ++i) {
        // The blank before it keeps "grid" or "xml:id" from matching.
        if ((i > 0 && !is_blank(s[i - 1])) || s[i] != 'i' || s[i + 1] != 'd') continue;
        std::size_t p = i + 2;
        while (p < n && is_blank(s[p])) ++p;
        if (p >= n || s[p] != '=') continue;
        for (++p; p < n && is_blank(s[p]);) ++p;
        if (p >= n || (s[p] != '"' && s[p] != '\'')) continue;
        const char *close = static_cast<const char *>(std::memchr(s + p + 1, s[p], n - p - 1));
        // Without a closing quote the scan resumes one byte on; *at and *value stay untouched.
        if (!close) continue;
        *value = std::string_view(s + p + 1, static_cast<std::size_t>(close - s - p - 1));
        *at = static_cast<std::size_t>(close - s) + 1;
        return true;
    }
    return false;
}

std::uint32_t least_numeric_id_in(const char *text, std::string_view prefix) {
    // no_numeric_id is the largest 32-bit value, so it loses to any real id.
    std::uint32_t least = no_numeric_id;
    const std::size_t n = std::strlen(text);
    std::string_view value;
    for (std::size_t at = 0; next_id_attribute(text, n, &at, &value);) {
        std::uint32_t id = prefixed_numeric_id(value.data(), value.size(), prefix);
        if (id < least) least = id;
    }
    return least;
}

void release_tags(TagSet *tags) {
    if (!tags) return;
    // The line references lie in this same block, so one free covers both.
    std::free(tags->line_table.text);
    std::free(tags->records);
    *tags = TagSet{};
}

}  // namespace sintesi
