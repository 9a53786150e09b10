#include "compact/group_style.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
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

// Whether `t` is "#" and exactly `n` hexadecimal digits.
bool hex_colour(const char *t, int n) {
    if (t[0] != '#') return false;
    for (int i = 1; i <= n; ++i)
        if (hex_value(t[i]) < 0) return false;
    return !t[n + 1];
}

// Texts in a form that every renderer reads alike: a colour as "none" or
// "#" with six hexadecimal digits, a width as a plain number, a keyword of
// the table. Only such texts give a group value (an element whose text a
// renderer ignores would otherwise take the group's value instead of the
// default), and only such texts are brought to their short forms.
bool plain_colour(const char *t) { return is_none(t) || hex_colour(t, 6); }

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
        // A number beyond single precision is ignored by renderers (librsvg
        // refuses it, and the element inherits its parent's width).
        case AttrStrokeWidth:
            return plain_number(text, &exponent) && std::fabs(width_number(text)) <= FLT_MAX;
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

template <class T>
bool keep_number(NumberTally<T> &t, T v) {
    if (t.count == t.capacity) {
        std::size_t capacity = t.capacity ? 2 * t.capacity : 256;
        T *grown = static_cast<T *>(std::realloc(t.all, capacity * sizeof(T)));
        if (!grown) return false;
        t.all = grown;
        t.capacity = capacity;
    }
    t.all[t.count++] = v;
    return true;
}

// The slots' numbers, each as often as it was seen, go to the array.
template <class T>
bool spill_slots(NumberTally<T> &t) {
    for (int k = 0; k < t.used; ++k)
        for (std::size_t n = 0; n < t.seen[k]; ++n)
            if (!keep_number(t, t.value[k])) return false;
    return true;
}

template <class T>
void add_number(NumberTally<T> &t, T v) {
    if (t.failed) return;
    if (t.all) {
        t.failed = !keep_number(t, v);
        return;
    }
    if (t.used && t.value[t.last] == v) {
        ++t.seen[t.last];
        return;
    }
    int k = 0;
    while (k < t.used && !(t.value[k] == v)) ++k;
    if (k == NumberTally<T>::slots) {
        t.failed = !spill_slots(t) || !keep_number(t, v);
        return;
    }
    if (k == t.used) t.value[t.used] = v, t.seen[t.used++] = 0;
    ++t.seen[k];
    t.last = k;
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


// The most frequent number, the smallest winning ties, as the mode of the
// sorted numbers gives it; false when there is none, or no memory was left
// to count them.
template <class T>
bool most_frequent(NumberTally<T> &t, T *mode) {
    if (t.failed || (!t.all && !t.used)) return false;
    if (t.all) {
        std::sort(t.all, t.all + t.count);
        *mode = mode_of_sorted(t.all, t.count);
        return true;
    }
    int b = 0;
    for (int k = 1; k < t.used; ++k)
        if (t.seen[k] > t.seen[b] || (t.seen[k] == t.seen[b] && t.value[k] < t.value[b])) b = k;
    *mode = t.value[b];
    return true;
}

template <class T>
void release_numbers(NumberTally<T> &t) {
    std::free(t.all);
    t.all = nullptr;
    t.count = t.capacity = 0;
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

namespace {

// The end of the decimal number at `s`, as strtod reads one without its
// sign: digits with an optional point, then an optional exponent; `s`
// itself when no digit stands there.
const char *decimal_end(const char *s) {
    const char *p = s;
    bool digits = false;
    for (; is_digit(*p); ++p) digits = true;
    if (*p == '.')
        for (++p; is_digit(*p); ++p) digits = true;
    if (!digits) return s;
    const char *e = p + 1;
    if ((*p == 'e' || *p == 'E') && (*e == '+' || *e == '-')) ++e;
    if ((*p == 'e' || *p == 'E') && is_digit(*e))
        for (p = e; is_digit(*p);) ++p;
    return p;
}

// Whether a decimal number too far from 1 for a double (its digits from `s`
// to `end`, an exponent among them) is large, reading as infinity, rather
// than small, reading as 0: by the power of ten of its first digit that is
// not 0.
bool is_large(const char *s, const char *end) {
    long before_point = 0, zeros_after_point = 0;
    const char *p = s;
    while (p < end && *p == '0') ++p;
    for (; p < end && is_digit(*p); ++p) ++before_point;
    if (p < end && *p == '.') {
        for (++p; p < end && *p == '0' && before_point == 0; ++p) ++zeros_after_point;
        while (p < end && is_digit(*p)) ++p;
    }
    // An exponent beyond any double's is as good as its bound.
    const long exponent = p < end ? std::clamp(std::strtol(p + 1, nullptr, 10), -100000L, 100000L) : 0;
    return (before_point ? before_point : -zeros_after_point) + exponent > 0;
}

}  // namespace

double width_number(const char *text) {
    // The decimal forms of strtod with "." as the point, whatever the locale;
    // hexadecimal numbers and the words inf and nan are no numbers here.
    if (!text || is_none(text)) return -1;
    const char *s = text;
    while (is_c_space(*s)) ++s;
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    const char *end = decimal_end(s);
    double value = 0;
    auto [ptr, ec] = std::from_chars(s, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) value = is_large(s, end) ? HUGE_VAL : 0.0;
    else if (ec != std::errc() || ptr != end) value = 0;
    return negative ? -value : value;
}

std::uint32_t colour_mode(const std::uint32_t *numbers, std::size_t n) { return mode_of_sorted(numbers, n); }

double width_mode(const double *numbers, std::size_t n) { return mode_of_sorted(numbers, n); }

namespace {

void read_style_number(int attribute, const char *text, StyleTally &t) {
    switch (attribute) {
        case AttrFill: t.last_fill = colour_number(text); break;
        case AttrStroke: t.last_stroke = colour_number(text); break;
        case AttrStrokeWidth: t.last_width = width_number(text); break;
        case AttrLinecap: t.last_cap = keyword_index(text, linecap_keywords, 3); break;
        case AttrLinejoin: t.last_join = keyword_index(text, linejoin_keywords, 3); break;
        default: t.last_rule = keyword_index(text, fill_rule_keywords, 2); break;
    }
}

}  // namespace

bool style_declares(std::string_view style, std::string_view property) {
    if (style.find("/*") != style.npos || style.find('\\') != style.npos || style.find('&') != style.npos) return true;
    auto same_name = [](std::string_view name, std::string_view wanted) {
        if (name.size() != wanted.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if ((name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]) != wanted[i]) return false;
        return true;
    };
    for (std::size_t at = 0; at < style.size();) {
        std::size_t end = style.find(';', at);
        if (end == style.npos) end = style.size();
        std::string_view name = style.substr(at, end - at);
        name = name.substr(0, name.find(':'));
        while (!name.empty() && is_c_space(name.front())) name.remove_prefix(1);
        while (!name.empty() && is_c_space(name.back())) name.remove_suffix(1);
        if (same_name(name, property) || same_name(name, "all")) return true;
        at = end + 1;
    }
    return false;
}

namespace {

constexpr std::string_view style_property[6] = {"fill", "stroke", "stroke-width",
                                                "stroke-linecap", "stroke-linejoin", "fill-rule"};

// A record whose style attribute declares a property takes it from there,
// and with "inherit" (or "unset") from its parent: a group value for it
// would then become what the element inherits, where in the source it
// inherits the page's. Such a property gets no group value.
void tally_style_attribute(StyleTally &t, const TagRecord &record) {
    std::string_view style;
    if (!other_attribute(record, "style", &style)) return;
    for (int k = 0; k < 6; ++k)
        if (t.all[k] && style_declares(style, style_property[k])) t.all[k] = false;
}

}  // namespace

void tally_record(StyleTally *tally, const TagRecord &record) {
    StyleTally &t = *tally;
    if (record.other) tally_style_attribute(t, record);
    // A group value is given only when every record carries a plain text for
    // the attribute: an element without one takes the group's value. A text
    // equal to the last one read for its attribute is not read again.
    for (int a = 0; a < 6; ++a) {
        const char *text = record_value(record, a);
        if (!t.all[a] || (t.last[a] && text && same_text(text, t.last[a]))) continue;
        t.all[a] = plain_value(a, text);
        if (t.all[a]) read_style_number(a, t.last[a] = text, t);
    }
    if (t.all[AttrStroke]) add_number(t.stroke, t.last_stroke);
    if (t.all[AttrFill]) add_number(t.fill, t.last_fill);
    if (t.all[AttrStrokeWidth]) add_number(t.width, t.last_width);
    if (t.all[AttrLinecap]) ++t.caps[t.last_cap];
    if (t.all[AttrLinejoin]) ++t.joins[t.last_join];
    if (t.all[AttrFillRule]) ++t.rules[t.last_rule];
}

GroupStyle style_of_tally(StyleTally *tally) {
    StyleTally &t = *tally;
    GroupStyle style{};
    std::uint32_t m = 0;
    double w = 0;
    if (t.all[AttrStroke] && most_frequent(t.stroke, &m)) colour_text(m, style.stroke);
    if (t.all[AttrFill] && most_frequent(t.fill, &m)) colour_text(m, style.fill);
    if (t.all[AttrStrokeWidth] && most_frequent(t.width, &w)) width_text(w, style.stroke_width);
    const char *k;
    if (t.all[AttrLinecap] && (k = chosen_keyword(t.caps, linecap_keywords, 3))) copy_text(style.stroke_linecap, 8, k);
    if (t.all[AttrLinejoin] && (k = chosen_keyword(t.joins, linejoin_keywords, 3)))
        copy_text(style.stroke_linejoin, 8, k);
    if (t.all[AttrFillRule] && (k = chosen_keyword(t.rules, fill_rule_keywords, 2))) copy_text(style.fill_rule, 8, k);
    shorten_colour(style.stroke);
    shorten_colour(style.fill);
    trim_number(style.stroke_width);
    release_numbers(t.stroke);
    release_numbers(t.fill);
    release_numbers(t.width);
    return style;
}

GroupStyle select_group_style(const TagRecord *records, std::size_t count) {
    StyleTally tally;
    for (std::size_t i = 0; i < count; ++i) tally_record(&tally, records[i]);
    return style_of_tally(&tally);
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

unsigned plain_style(const TagRecord &record, unsigned bits) {
    constexpr unsigned bit[6] = {StyleFill, StyleStroke, StyleStrokeWidth, StyleLinecap, StyleLinejoin, StyleFillRule};
    unsigned plain = 0;
    for (int a = 0; a < 6; ++a) {
        if (!(bits & bit[a])) continue;
        const char *text = record_value(record, a);
        const bool colour = a == AttrFill || a == AttrStroke;
        if (plain_value(a, text) || (colour && hex_colour(text, 3))) plain |= bit[a];
    }
    return plain;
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
    // An element with an id may be drawn elsewhere through a reference (a
    // use in the header), where the group does not stand around it: it keeps
    // every style value it has.
    const bool own_all = other_attribute(record, "id");
    unsigned repeated = 0;
    for (const Item &item : items) {
        if (!item.text) continue;
        // An empty text stays as written: renderers do not read it alike
        // (one inherits, another takes the property's initial value).
        if (!*item.text) {
            repeated |= item.bit;
            continue;
        }
        if (item.normalise) normalise_in_place(item.text, item.normalise == 1);
        // Without a group value the element keeps its own; with one, only a
        // different text needs saying.
        if (own_all || !item.group[0] || !same_text(item.text, item.group)) repeated |= item.bit;
    }
    return repeated;
}

}  // namespace sintesi
