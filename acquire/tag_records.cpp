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

void release_tags(TagSet *tags) {
    if (!tags) return;
    std::free(tags->line_table.text);
    std::free(tags->records);
    *tags = TagSet{};
}

}  // namespace sintesi
