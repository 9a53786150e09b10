// The common style of one group of records and what each element repeats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acquire/tag_records.h"

namespace sintesi {

struct GroupStyle {
    char fill[8];
    char stroke[8];
    char stroke_width[32];
    char stroke_linecap[8];
    char stroke_linejoin[8];
    char fill_rule[8];
};

inline constexpr std::uint32_t no_colour = 0xFFFFFFFFu;

// Counts the numbers of one statistic as they come. Pages hold a handful of
// distinct colours and widths per group; past that many, the statistic is
// taken again from an array of all its numbers, sorted.
template <class T>
struct SmallTally {
    static constexpr int slots = 16;
    T value[slots] = {};
    std::size_t seen[slots] = {};
    int used = 0, last = 0;
    bool overflow = false;
    void add(T v, std::size_t times = 1) {
        if (used && value[last] == v) {
            seen[last] += times;
            return;
        }
        int k = 0;
        while (k < used && !(value[k] == v)) ++k;
        if (k == used) {
            if (used == slots) {
                overflow = true;
                return;
            }
            value[used] = v;
            seen[used++] = 0;
        }
        seen[k] += times;
        last = k;
    }
    void merge(const SmallTally &other) {
        overflow = overflow || other.overflow;
        for (int k = 0; k < other.used; ++k) add(other.value[k], other.seen[k]);
    }
    // The most frequent number, the smallest winning ties: what the mode of
    // the sorted numbers gives.
    T best() const {
        int b = 0;
        for (int k = 1; k < used; ++k)
            if (seen[k] > seen[b] || (seen[k] == seen[b] && value[k] < value[b])) b = k;
        return value[b];
    }
};

// The statistics of a group's records, gathered in one sweep. Those of
// consecutive slices of one group add up, so that a large group can be
// tallied in parts side by side.
struct StyleTally {
    bool all[6] = {true, true, true, true, true, true};  // fill, stroke, width, cap, join, rule
    SmallTally<std::uint32_t> stroke, fill;
    SmallTally<double> width;
    std::size_t caps[3] = {}, joins[3] = {}, rules[2] = {};
};

// Adds `count` consecutive records to a tally.
void tally_group_style(const TagRecord *records, std::size_t count, StyleTally *tally);
// Adds the tally of the slice that follows those already in `into`.
void merge_style_tally(StyleTally *into, const StyleTally &from);
// The style of the group of `count` records whose whole tally this is.
GroupStyle style_of_tally(const StyleTally &tally, const TagRecord *records, std::size_t count);

// The group style of `count` consecutive records (count >= 1).
GroupStyle select_group_style(const TagRecord *records, std::size_t count);

// Most frequent of `n` ascending numbers; the first (smallest) wins ties.
std::uint32_t colour_mode(const std::uint32_t *numbers, std::size_t n);
double width_mode(const double *numbers, std::size_t n);

// The table keyword that most records carry in `attribute` (a position in the
// attribute table), earlier keywords winning ties; null when none is carried.
const char *keyword_majority(const TagRecord *records, std::size_t count, int attribute,
                             const char *const *keywords, int keyword_count);

// Colour number of a fill or stroke text; width number of a stroke-width text.
std::uint32_t colour_number(const char *text);
double width_number(const char *text);

// Bits of the style attributes that an element line repeats.
enum StyleBit : unsigned {
    StyleStroke = 1u << 0,
    StyleStrokeWidth = 1u << 1,
    StyleLinecap = 1u << 2,
    StyleLinejoin = 1u << 3,
    StyleFill = 1u << 4,
    StyleFillRule = 1u << 5,
};

// Which style attributes the element line of `record` repeats; normalises the
// record's stroke, fill and stroke-width texts in place on the way.
unsigned element_overrides(const GroupStyle &style, TagRecord &record);

}  // namespace sintesi
