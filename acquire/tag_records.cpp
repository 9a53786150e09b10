#include "acquire/tag_records.h"

#include <cstdlib>
#include <cstring>

namespace sintesi {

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

std::uint32_t numeric_id(const char *value, std::size_t length) {
    if (length == 0 || length > 10 || (value[0] == '0' && length > 1)) return no_numeric_id;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9') return no_numeric_id;
        n = n * 10 + static_cast<unsigned>(value[i] - '0');
    }
    return n < 0x80000000u ? static_cast<std::uint32_t>(n) : no_numeric_id;
}

std::uint32_t prefixed_numeric_id(const char *value, std::size_t length, std::string_view prefix) {
    if (length < prefix.size() || std::string_view(value, prefix.size()) != prefix) return no_numeric_id;
    return numeric_id(value + prefix.size(), length - prefix.size());
}

std::uint32_t least_numeric_id_in(const char *text, std::string_view prefix) {
    std::uint32_t least = no_numeric_id;
    for (const char *at = text; (at = std::strstr(at, "id=")); at += 3) {
        if (at == text || (at[-1] != ' ' && at[-1] != '\t' && at[-1] != '\r')) continue;
        const char quote = at[3];
        if (quote != '"' && quote != '\'') continue;
        const char *value = at + 4, *close = std::strchr(value, quote);
        if (!close) continue;
        std::uint32_t id = prefixed_numeric_id(value, static_cast<std::size_t>(close - value), prefix);
        if (id < least) least = id;
    }
    return least;
}

void release_tags(TagSet *tags) {
    if (!tags) return;
    std::free(tags->line_table.text);
    std::free(tags->records);
    *tags = TagSet{};
}

}  // namespace sintesi
