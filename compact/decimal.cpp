#include "compact/decimal.h"

#include <bit>
#include <cstdint>

namespace sintesi {

namespace {

using Unsigned = std::uint64_t;

// Bounds of what a Decimal holds, as powers of ten of its leading digit.
constexpr int lowest_magnitude = -30;
constexpr int highest_magnitude = 29;
constexpr int largest_written_exponent = 30;

constexpr auto powers_of_ten = [] {
    struct Table {
        Unsigned at[decimal_max_digits + 2];
    } t{};
    Unsigned p = 1;
    for (auto &v : t.at) {
        v = p;
        p *= 10;
    }
    return t;
}();

constexpr Unsigned ten_to(int n) { return powers_of_ten.at[n]; }

Unsigned magnitude(std::int64_t m) { return m < 0 ? Unsigned(0) - Unsigned(m) : Unsigned(m); }

// Digits of m: from its bit width (log10(2) ~ 1233 / 4096), then one step.
int digit_count(Unsigned m) {
    int d = (std::bit_width(m | 1) * 1233) >> 12;
    return d + (m >= ten_to(d));
}

// Whether m * 10^e (m without trailing zeros) lies inside what a Decimal holds.
bool holds(Unsigned m, int e) {
    if (m == 0) return true;
    int d = digit_count(m);
    int lead = e + d - 1;
    return d <= decimal_max_digits && lead >= lowest_magnitude && lead <= highest_magnitude;
}

// Strips the trailing zeros of a sum.
void normalise(Unsigned *m, int *e) {
    if (*m == 0) {
        *e = 0;
        return;
    }
    while (*m % 10 == 0) *m /= 10, ++*e;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The exponent part "e[+-]digits", read with saturation; p stays where it
// was when there is none, and false means an 'e' without digits.
bool read_exponent(const char **at, const char *end, long *exponent) {
    const char *p = *at;
    *exponent = 0;
    if (p == end || (*p != 'e' && *p != 'E')) return true;
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !is_digit(*p)) return false;
    for (; p < end && is_digit(*p); ++p)
        if (*exponent < 1000000) *exponent = *exponent * 10 + (*p - '0');
    if (negative) *exponent = -*exponent;
    *at = p;
    return true;
}

}  // namespace

bool read_decimal(const char **at, const char *end, Decimal *out) {
    const char *p = *at;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char *first = p;
    while (p < end && *p == '0') ++p;  // leading zeros say nothing
    // The digits go into m unchecked: more than decimal_max_digits of them
    // are refused below, and up to 19 fit in 64 bits.
    Unsigned m = 0;
    const char *digits = p;
    while (p < end && is_digit(*p)) m = m * 10 + Unsigned(*p++ - '0');
    long significant = p - digits, fraction = 0;
    if (p < end && *p == '.') {
        if (++p == end || !is_digit(*p)) return false;
        const char *places = p;
        if (m == 0)
            while (p < end && *p == '0') ++p;
        const char *rest = p;
        while (p < end && is_digit(*p)) m = m * 10 + Unsigned(*p++ - '0');
        significant += p - rest;
        fraction = p - places;
    }
    long written_exponent = 0;
    if (p == first || significant > decimal_max_digits || fraction > 1000 || !read_exponent(&p, end, &written_exponent))
        return false;
    if (written_exponent > largest_written_exponent || written_exponent < -largest_written_exponent) return false;
    int e = static_cast<int>(written_exponent - fraction);
    normalise(&m, &e);
    if (!holds(m, e)) return false;
    out->mantissa = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    out->exponent = e;
    *at = p;
    return true;
}

bool decimal_add(const Decimal &a, const Decimal &b, Decimal *sum) {
    if (a.mantissa == 0 || b.mantissa == 0) {
        *sum = a.mantissa == 0 ? b : a;
        return true;
    }
    const Decimal &high = a.exponent >= b.exponent ? a : b;  // the one with fewer places
    const Decimal &low = a.exponent >= b.exponent ? b : a;
    int shift = high.exponent - low.exponent;
    if (shift > decimal_max_digits || magnitude(high.mantissa) >= ten_to(decimal_max_digits - shift)) return false;
    std::int64_t total = high.mantissa * static_cast<std::int64_t>(ten_to(shift)) + low.mantissa;
    Unsigned m = magnitude(total);
    int e = low.exponent;
    normalise(&m, &e);
    if (!holds(m, e)) return false;
    sum->mantissa = total < 0 ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    sum->exponent = e;
    return true;
}

bool decimal_subtract(const Decimal &a, const Decimal &b, Decimal *difference) {
    Decimal negated{-b.mantissa, b.exponent};
    return decimal_add(a, negated, difference);
}

DecimalForm decimal_form(const Decimal &v, bool allow_exponent) {
    DecimalForm f;
    if (v.mantissa == 0) {
        f.length = 1;
        return f;
    }
    int d = digit_count(magnitude(v.mantissa));
    int e = v.exponent;
    int negative = v.mantissa < 0;
    int plain;
    if (e >= 0) {
        plain = d + e;
    } else {
        f.point = true;
        plain = d > -e ? d + 1 : 1 - e;  // "12.5" or ".0125"
        if (d <= -e) f.first = '.';
    }
    int absolute = e < 0 ? -e : e;
    int scientific = d + 1 + (e < 0) + (absolute >= 10 ? 2 : 1);
    // An exponent beyond what read_decimal takes would not read back.
    if (allow_exponent && e != 0 && absolute <= largest_written_exponent && scientific < plain) {
        f.point = false;
        f.exponent = true;
        f.first = '0';
        plain = scientific;
    }
    if (negative) f.first = '-';
    f.length = static_cast<unsigned char>(plain + negative);
    return f;
}

std::size_t write_decimal(const Decimal &v, const DecimalForm &f, char *out) {
    // Written from its last character back, since the form gives the length.
    char *p = out + f.length;
    Unsigned m = magnitude(v.mantissa);
    int e = v.exponent;
    auto digit = [&] {
        *--p = static_cast<char>('0' + m % 10);
        m /= 10;
    };
    if (f.exponent) {
        int absolute = e < 0 ? -e : e;
        *--p = static_cast<char>('0' + absolute % 10);
        if (absolute >= 10) *--p = static_cast<char>('0' + absolute / 10);
        if (e < 0) *--p = '-';
        *--p = 'e';
        do digit();
        while (m);
    } else if (e >= 0) {
        for (int i = 0; i < e; ++i) *--p = '0';
        do digit();
        while (m);
    } else {
        for (int i = 0; i < -e; ++i) m ? digit() : void(*--p = '0');
        *--p = '.';
        while (m) digit();
    }
    if (v.mantissa < 0) *--p = '-';
    return f.length;
}

}  // namespace sintesi
