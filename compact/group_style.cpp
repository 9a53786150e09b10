#include "compact/group_style.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compact/normalise.h"

namespace sintesi {

namespace {

constexpr const char *linecap_keywords[] = {"butt", "round", "square"};
constexpr const char *linejoin_keywords[] = {"miter", "round", "bevel"};
constexpr const char *fill_rule_keywords[] = {"nonzero", "evenodd"};

// Attribute table positions of the six style values.
enum : int { AttrFill = 0, AttrStroke, AttrStrokeWidth, AttrLinecap, AttrLinejoin, AttrFillRule };

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool present(const char *text) { return text && *text; }

// Style texts are short: compared byte by byte without a library call.
bool same_text(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool is_none(const char *t) { return t[0] == 'n' && t[1] == 'o' && t[2] == 'n' && t[3] == 'e' && !t[4]; }

// Texts in a form that every renderer reads alike: a colour as "none" or
// "#" with six hexadecimal digits, a width as a plain number, a keyword of
// the table. Only such texts give a group value (an element whose text a
// renderer ignores would otherwise take the group's value instead of the
// default), and only such texts are brought to their short forms.
bool plain_colour(const char *t) {
    if (is_none(t)) return true;
    if (t[0] != '#') return false;
    for (int i = 1; i <= 6; ++i)
        if (hex_value(t[i]) < 0) return false;
    return !t[7];
}

bool plain_number(const char *t, bool *has_exponent) {
    if (*t == '+' || *t == '-') ++t;
    bool digits = false;
    while (is_digit(*t)) ++t, digits = true;
    if (*t == '.') {
        ++t;
        if (!is_digit(*t)) return false;
        while (is_digit(*t)) ++t, digits = true;
    }
    if (!digits) return false;
    *has_exponent = *t == 'e' || *t == 'E';
    if (*has_exponent) {
        ++t;
        if (*t == '+' || *t == '-') ++t;
        if (!is_digit(*t)) return false;
        while (is_digit(*t)) ++t;
    }
    return !*t;
}

std::size_t short_length(const char *t) {
    std::size_t n = 0;
    while (t[n]) ++n;
    return n;
}

int keyword_index(const char *text, const char *const *keywords, int keyword_count) {
    for (int k = 0; k < keyword_count; ++k)
        if (same_text(text, keywords[k])) return k;
    return -1;
}

bool plain_value(int attribute, const char *text) {
    if (!present(text)) return false;
    bool exponent;
    switch (attribute) {
        case AttrFill:
        case AttrStroke: return plain_colour(text);
        // A number beyond a double's range is ignored by renderers.
        case AttrStrokeWidth: return plain_number(text, &exponent) && std::isfinite(width_number(text));
        case AttrLinecap: return keyword_index(text, linecap_keywords, 3) >= 0;
        case AttrLinejoin: return keyword_index(text, linejoin_keywords, 3) >= 0;
        default: return keyword_index(text, fill_rule_keywords, 2) >= 0;
    }
}

void copy_text(char *field, std::size_t capacity, const char *text) {
    std::size_t n = std::strlen(text);
    if (n >= capacity) n = 0;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// The mode of many distinct numbers, from a sorted array of them; false when
// no memory is left for the array (the group value then stays empty).
template <class T>
bool mode_by_sorting(const TagRecord *records, std::size_t count, T (*number)(const char *), int attribute,
                     T (*mode_of_sorted)(const T *, std::size_t), T &mode) {
    if (count == 0) return false;
    auto *numbers = static_cast<T *>(std::malloc(count * sizeof(T)));
    if (!numbers) return false;
    for (std::size_t i = 0; i < count; ++i) numbers[i] = number(record_value(records[i], attribute));
    std::sort(numbers, numbers + count);
    mode = mode_of_sorted(numbers, count);
    std::free(numbers);
    return true;
}

void colour_text(std::uint32_t m, char *field) {
    // "none" is a value too: without it the group would fill open shapes.
    if (m == no_colour) {
        std::memcpy(field, "none", 5);
    } else if (m <= 0xFFFFFFu) {
        static constexpr char digits[] = "0123456789abcdef";
        field[0] = '#';
        for (int k = 0; k < 6; ++k) field[1 + k] = digits[(m >> (20 - 4 * k)) & 0xF];
        field[7] = '\0';
    }
}

void width_text(double w, char *field) {
    if (!(w > 0) || !std::isfinite(w)) return;
    auto [end, ec] = std::to_chars(field, field + 31, w, std::chars_format::fixed, 8);
    if (ec != std::errc()) {
        field[0] = '\0';
        return;
    }
    *end = '\0';
}

const char *chosen_keyword(const std::size_t *tally, const char *const *keywords, int keyword_count) {
    int chosen = 0;
    for (int k = 1; k < keyword_count; ++k)
        if (tally[k] > tally[chosen]) chosen = k;
    return tally[chosen] ? keywords[chosen] : nullptr;
}

}  // namespace

std::uint32_t colour_number(const char *text) {
    // Read as a 32-bit strtoul reads the text after its first character in
    // base 16, on every platform.
    if (!text || !*text || is_none(text)) return no_colour;
    const char *s = text + 1;
    while (is_c_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_value(s[2]) >= 0) s += 2;
    std::uint64_t v = 0;
    bool overflow = false;
    for (int d; (d = hex_value(*s)) >= 0; ++s) {
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFu) overflow = true, v = 0xFFFFFFFFu;
    }
    if (overflow) return no_colour;
    std::uint32_t n = static_cast<std::uint32_t>(v);
    return negative ? 0u - n : n;
}

double width_number(const char *text) {
    // The decimal forms of strtod with "." as the point, whatever the locale;
    // hexadecimal numbers and the words inf and nan are no numbers here.
    if (!text || is_none(text)) return -1;
    const char *s = text;
    while (is_c_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    const char *begin = s;
    int integer_digits = 0, leading_fraction_zeros = 0;
    bool any_digit = false, nonzero_seen = false;
    for (; is_digit(*s); ++s) {
        any_digit = true;
        if (*s != '0') nonzero_seen = true;
        if (nonzero_seen) ++integer_digits;
    }
    if (*s == '.') {
        for (++s; is_digit(*s); ++s) {
            any_digit = true;
            if (*s != '0') nonzero_seen = true;
            else if (!nonzero_seen) ++leading_fraction_zeros;
        }
    }
    if (!any_digit) return 0;
    long exponent = 0;
    if ((*s == 'e' || *s == 'E')) {
        const char *e = s + 1;
        bool negative_exponent = false;
        if (*e == '+' || *e == '-') negative_exponent = *e++ == '-';
        if (is_digit(*e)) {
            for (; is_digit(*e); ++e)
                if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
            if (negative_exponent) exponent = -exponent;
            s = e;
        }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(begin, s, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        long magnitude = (integer_digits ? integer_digits : -leading_fraction_zeros) + exponent;
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc() || ptr != s) {
        value = 0;
    }
    return negative ? -value : value;
}

// The first longest run of equal numbers in an ascending array: among runs
// of equal length the first, that is the smallest number, wins.
template <class T>
T mode_of_sorted(const T *numbers, std::size_t n) {
    T best = numbers[0];
    std::size_t best_length = 0;
    for (std::size_t start = 0, end; start < n; start = end) {
        for (end = start + 1; end < n && numbers[end] == numbers[start];) ++end;
        if (end - start > best_length) best = numbers[start], best_length = end - start;
    }
    return best;
}

std::uint32_t colour_mode(const std::uint32_t *numbers, std::size_t n) { return mode_of_sorted(numbers, n); }

double width_mode(const double *numbers, std::size_t n) { return mode_of_sorted(numbers, n); }

const char *keyword_majority(const TagRecord *records, std::size_t count, int attribute,
                             const char *const *keywords, int keyword_count) {
    std::size_t tally[3] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const char *text = record_value(records[i], attribute);
        int k = text ? keyword_index(text, keywords, keyword_count) : -1;
        if (k >= 0) ++tally[k];
    }
    return chosen_keyword(tally, keywords, keyword_count);
}

void tally_group_style(const TagRecord *records, std::size_t count, StyleTally *tally) {
    StyleTally &t = *tally;
    // The records of a group mostly repeat the texts of the record before:
    // a text equal to the last one read for its attribute is not read again.
    const char *last[6] = {};
    std::uint32_t stroke = 0, fill = 0;
    double width = 0;
    int cap = 0, join = 0, rule = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TagRecord &r = records[i];
        // Each record's values lie in its own line of the page, far from the
        // last record's: fetch those of a later record meanwhile.
        if (i + lookahead < count) prefetch_values(records[i + lookahead]);
        // A group value is given only when every record carries a plain text
        // for the attribute: an element without one takes the group's value.
        for (int a = 0; a < 6; ++a) {
            if (!t.all[a]) continue;
            const char *text = record_value(r, a);
            if (last[a] && text && same_text(text, last[a])) continue;
            if (!plain_value(a, text)) {
                t.all[a] = false;
                continue;
            }
            last[a] = text;
            switch (a) {
                case AttrFill: fill = colour_number(text); break;
                case AttrStroke: stroke = colour_number(text); break;
                case AttrStrokeWidth: width = width_number(text); break;
                case AttrLinecap: cap = keyword_index(text, linecap_keywords, 3); break;
                case AttrLinejoin: join = keyword_index(text, linejoin_keywords, 3); break;
                default: rule = keyword_index(text, fill_rule_keywords, 2); break;
            }
        }
        if (t.all[AttrStroke]) t.stroke.add(stroke);
        if (t.all[AttrFill]) t.fill.add(fill);
        if (t.all[AttrStrokeWidth]) t.width.add(width);
        if (t.all[AttrLinecap]) ++t.caps[cap];
        if (t.all[AttrLinejoin]) ++t.joins[join];
        if (t.all[AttrFillRule]) ++t.rules[rule];
    }
}

void merge_style_tally(StyleTally *into, const StyleTally &from) {
    for (int a = 0; a < 6; ++a) into->all[a] = into->all[a] && from.all[a];
    into->stroke.merge(from.stroke);
    into->fill.merge(from.fill);
    into->width.merge(from.width);
    for (int k = 0; k < 3; ++k) into->caps[k] += from.caps[k], into->joins[k] += from.joins[k];
    for (int k = 0; k < 2; ++k) into->rules[k] += from.rules[k];
}

GroupStyle style_of_tally(const StyleTally &t, const TagRecord *records, std::size_t count) {
    GroupStyle style{};
    std::uint32_t m = 0;
    double w = 0;
    if (t.all[AttrStroke] && (!t.stroke.overflow ? (m = t.stroke.best(), true)
                                                 : mode_by_sorting(records, count, colour_number, AttrStroke,
                                                                   colour_mode, m)))
        colour_text(m, style.stroke);
    if (t.all[AttrFill] && (!t.fill.overflow ? (m = t.fill.best(), true)
                                             : mode_by_sorting(records, count, colour_number, AttrFill, colour_mode, m)))
        colour_text(m, style.fill);
    if (t.all[AttrStrokeWidth] && (!t.width.overflow ? (w = t.width.best(), true)
                                                     : mode_by_sorting(records, count, width_number, AttrStrokeWidth,
                                                                       width_mode, w)))
        width_text(w, style.stroke_width);
    const char *k;
    if (t.all[AttrLinecap] && (k = chosen_keyword(t.caps, linecap_keywords, 3))) copy_text(style.stroke_linecap, 8, k);
    if (t.all[AttrLinejoin] && (k = chosen_keyword(t.joins, linejoin_keywords, 3)))
        copy_text(style.stroke_linejoin, 8, k);
    if (t.all[AttrFillRule] && (k = chosen_keyword(t.rules, fill_rule_keywords, 2))) copy_text(style.fill_rule, 8, k);
    shorten_colour(style.stroke);
    shorten_colour(style.fill);
    trim_number(style.stroke_width);
    return style;
}

GroupStyle select_group_style(const TagRecord *records, std::size_t count) {
    StyleTally tally;
    tally_group_style(records, count, &tally);
    return style_of_tally(tally, records, count);
}

// Brings an element's colour or width text to its short form, in place, and
// clears the bytes that the shorter form frees, so that the line still reads
// as its attributes separated by NULs. Only plain texts are rewritten: a
// rewritten text always draws as the original did.
void normalise_in_place(char *text, bool colour) {
    bool exponent = false;
    if (colour ? !plain_colour(text) : !plain_number(text, &exponent) || exponent) return;
    std::size_t before = short_length(text);
    if (colour) {
        shorten_colour(text);
    } else {
        trim_number(text);
        // "-.0" trims to "-": the number is a zero.
        const char *d = text;
        while (*d && !is_digit(*d)) ++d;
        if (!*d) std::memcpy(text, "0", 2);
    }
    std::size_t after = short_length(text);
    std::memset(text + after, 0, before - after);
}

unsigned element_overrides(const GroupStyle &style, TagRecord &record) {
    struct Item {
        char *text;
        const char *group;
        int normalise;  // 0 none, 1 colour, 2 width
        unsigned bit;
    };
    const Item items[6] = {
        {record.stroke, style.stroke, 1, StyleStroke},
        {record.stroke_width, style.stroke_width, 2, StyleStrokeWidth},
        {record.stroke_linecap, style.stroke_linecap, 0, StyleLinecap},
        {record.stroke_linejoin, style.stroke_linejoin, 0, StyleLinejoin},
        {record.fill, style.fill, 1, StyleFill},
        {record.fill_rule, style.fill_rule, 0, StyleFillRule},
    };
    unsigned repeated = 0;
    for (const Item &item : items) {
        if (!present(item.text)) continue;
        if (item.normalise) normalise_in_place(item.text, item.normalise == 1);
        // Without a group value the element keeps its own; with one, only a
        // different text needs saying.
        if (!item.group[0] || !same_text(item.text, item.group)) repeated |= item.bit;
    }
    return repeated;
}

}  // namespace sintesi
