// The common style of one group of records and what each element repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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
// distinct colours and widths per group: those are counted in slots. Past
// that many, every number is kept in an array, sorted at the end; without
// memory for it the statistic gives no value.
template <class T>
struct NumberTally {
    static constexpr int slots = 16;
    T value[slots] = {};
    std::size_t seen[slots] = {};
    int used = 0, last = 0;
    T *all = nullptr;  // every number so far, once the slots are full
    std::size_t count = 0, capacity = 0;
    bool failed = false;
};

// The statistics of one group's records, added one by one in any order.
struct StyleTally {
    bool all[6] = {true, true, true, true, true, true};  // fill, stroke, width, cap, join, rule
    NumberTally<std::uint32_t> stroke, fill;
    NumberTally<double> width;
    std::size_t caps[3] = {}, joins[3] = {}, rules[2] = {};
    // The texts of the record added last, which the next mostly repeats.
    const char *last[6] = {};
    std::uint32_t last_stroke = 0, last_fill = 0;
    double last_width = 0;
    int last_cap = 0, last_join = 0, last_rule = 0;
};

// Adds one record of the group, as parsed (before any is normalised).
void tally_record(StyleTally *tally, const TagRecord &record);

// The style of the group whose records the tally holds; releases what the
// tally took.
GroupStyle style_of_tally(StyleTally *tally);

// The group style of `count` consecutive records (count >= 1).
GroupStyle select_group_style(const TagRecord *records, std::size_t count);

// Most frequent of `n` ascending numbers; the first (smallest) wins ties.
std::uint32_t colour_mode(const std::uint32_t *numbers, std::size_t n);
double width_mode(const double *numbers, std::size_t n);

// Whether a paint text is exactly "none" (style texts are short: compared
// byte by byte, without a library call).
inline bool is_none(const char *t) { return t[0] == 'n' && t[1] == 'o' && t[2] == 'n' && t[3] == 'e' && !t[4]; }

// Colour number of a fill or stroke text; width number of a stroke-width text.
std::uint32_t colour_number(const char *text);
double width_number(const char *text);

// Whether the declarations of a style attribute name `property` (its CSS
// name, as "fill" or "stroke-width"), or "all", which stands for every
// property; also whenever the text is one this reading may misread (a
// comment, an escape, a character reference). Such a declaration outweighs the attribute.
bool style_declares(std::string_view style, std::string_view property);

// Bits of the style attributes that an element line repeats.
enum StyleBit : unsigned {
    StyleStroke = 1u << 0,
    StyleStrokeWidth = 1u << 1,
    StyleLinecap = 1u << 2,
    StyleLinejoin = 1u << 3,
    StyleFill = 1u << 4,
    StyleFillRule = 1u << 5,
};
inline constexpr unsigned all_style_bits = 0x3Fu;

// Which of the style attributes `bits` of `record` have plain texts, those
// that may give a group value, once element_overrides has normalised them
// (a colour may then be in its short form, "#f00").
unsigned plain_style(const TagRecord &record, unsigned bits);

// Which style attributes the element line of `record` repeats; normalises the
// record's stroke, fill and stroke-width texts in place on the way.
unsigned element_overrides(const GroupStyle &style, TagRecord &record);

}  // namespace sintesi
