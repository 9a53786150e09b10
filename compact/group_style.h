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

// The group style of `count` consecutive records (count >= 1).
GroupStyle select_group_style(const TagRecord *records, std::size_t count);

// Most frequent of `n` ascending numbers; the first (smallest) wins ties.
std::uint32_t colour_mode(const std::uint32_t *numbers, std::size_t n);
double width_mode(const double *numbers, std::size_t n);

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
