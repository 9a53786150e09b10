#include "compact/decimal.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace sintesi {

namespace {

using Unsigned = std::uint64_t;

// Bounds of what a Decimal holds, as powers of ten of its leading digit.
constexpr int lowest_magnitude = -30;
constexpr int highest_magnitude = 29;
constexpr int largest_written_exponent = 30;
static_assert(decimal_max_text == 2 + (-lowest_magnitude - 1) + decimal_max_digits);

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

// "00" to "99", so that numbers are written two digits at a time.
constexpr auto digit_pairs = [] {
    struct Table {
        char at[200];
    } t{};
    for (int i = 0; i < 100; ++i) {
        t.at[2 * i] = static_cast<char>('0' + i / 10);
        t.at[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// |m|, and m again from its magnitude and sign, by arithmetic on the sign
// bits: differences have either sign as they come, and a test of the sign
// that the processor guesses wrong costs more than the arithmetic.
Unsigned sign_mask(std::int64_t m) { return Unsigned(0) - (Unsigned(m) >> 63); }
Unsigned magnitude(std::int64_t m) { return (Unsigned(m) ^ sign_mask(m)) - sign_mask(m); }
std::int64_t with_sign(Unsigned m, Unsigned mask) { return static_cast<std::int64_t>((m ^ mask) - mask); }

// Digits of m: from its bit width (log10(2) ~ 1233 / 4096), then one step.
int digit_count(Unsigned m) {
    int d = (std::bit_width(m | 1) * 1233) >> 12;
    return d + (m >= ten_to(d));
}

// Whether a value of d digits (no trailing zero) times 10^e lies inside
// what a Decimal holds.
bool holds_digits(int d, int e) {
    int lead = e + d - 1;
    return d <= decimal_max_digits && lead >= lowest_magnitude && lead <= highest_magnitude;
}

// The same for m * 10^e. Most sums have few digits and places: those hold
// whatever their digit count, which then need not be worked out.
bool holds(Unsigned m, int e) {
    if (m == 0) return true;
    if (m < ten_to(decimal_max_digits) && e >= lowest_magnitude && e <= highest_magnitude - decimal_max_digits + 1)
        return true;
    return holds_digits(digit_count(m), e);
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

// The digits at p added to *m, up to the first character that is not one.
// Unchecked: more digits than a mantissa holds are refused after, and up
// to 19 fit in 64 bits.
const char *read_digits(const char *p, const char *end, Unsigned *m) {
    Unsigned v = *m;
    for (unsigned d; p < end && (d = static_cast<unsigned>(*p) - '0') <= 9; ++p) v = v * 10 + d;
    *m = v;
    return p;
}

// The exponent part "e[+-]digits" at *at (which holds the 'e'), read with
// saturation; false means an 'e' without digits.
bool read_exponent(const char **at, const char *end, long *exponent) {
    const char *p = *at + 1;
    *exponent = 0;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !is_digit(*p)) return false;
    for (; p < end && is_digit(*p); ++p)
        if (*exponent < 1000000) *exponent = *exponent * 10 + (*p - '0');
    if (negative) *exponent = -*exponent;
    *at = p;
    return true;
}

// The point at *at and the digits after it, added to *m: false when no digit
// follows the point. Zeros right after the point of a number below 1 are
// places, not significant digits.
bool read_fraction(const char **at, const char *end, Unsigned *m, long *significant, long *fraction) {
    const char *p = *at + 1;
    if (p == end || !is_digit(*p)) return false;
    const char *places = p;
    if (*m == 0)
        while (p < end && *p == '0') ++p;
    const char *rest = p;
    p = read_digits(p, end, m);
    *significant += p - rest;
    *fraction = p - places;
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
    Unsigned m = 0;
    const char *digits = p;
    p = read_digits(p, end, &m);
    long significant = p - digits, fraction = 0;
    if (p < end && *p == '.' && !read_fraction(&p, end, &m, &significant, &fraction)) return false;
    if (p == first || significant > decimal_max_digits || fraction > 1000) return false;
    // The last digit written is m's last one (or m is 0): only a text that
    // ends in a zero has zeros to strip.
    bool zero_last = p[-1] == '0';
    long written_exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        if (!read_exponent(&p, end, &written_exponent)) return false;
        if (written_exponent > largest_written_exponent || written_exponent < -largest_written_exponent) return false;
    }
    int e = static_cast<int>(written_exponent - fraction), written = e;
    if (zero_last) normalise(&m, &e);
    // The digits skipped were leading zeros, so m had `significant` digits;
    // without an exponent, only a number with many places can be too small.
    bool in_reach = m == 0 || (written_exponent == 0 && fraction <= -lowest_magnitude) ||
                    holds_digits(static_cast<int>(significant) - (e - written), e);
    if (!in_reach) return false;
    out->mantissa = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    out->exponent = e;
    *at = p;
    return true;
}

namespace {

// a + b for b given by its fields, so that a difference needs no negated copy.
bool add(const Decimal &a, std::int64_t b_mantissa, int b_exponent, Decimal *sum) {
    if (a.mantissa == 0 || b_mantissa == 0) {
        *sum = a.mantissa == 0 ? Decimal{b_mantissa, b_exponent} : a;
        return true;
    }
    // The one with fewer places is scaled up to the other's; most numbers of
    // a page have as many places, and two mantissas always fit a sum.
    std::int64_t total;
    int e;
    if (a.exponent == b_exponent) {
        total = a.mantissa + b_mantissa, e = b_exponent;
    } else {
        bool a_high = a.exponent > b_exponent;
        std::int64_t high = a_high ? a.mantissa : b_mantissa, low = a_high ? b_mantissa : a.mantissa;
        e = a_high ? b_exponent : a.exponent;
        int shift = (a_high ? a.exponent : b_exponent) - e;
        if (shift > decimal_max_digits || magnitude(high) >= ten_to(decimal_max_digits - shift)) return false;
        total = high * static_cast<std::int64_t>(ten_to(shift)) + low;
    }
    Unsigned m = magnitude(total);
    normalise(&m, &e);
    if (!holds(m, e)) return false;
    sum->mantissa = with_sign(m, sign_mask(total));
    sum->exponent = e;
    return true;
}

}  // namespace

bool decimal_add(const Decimal &a, const Decimal &b, Decimal *sum) { return add(a, b.mantissa, b.exponent, sum); }

bool decimal_subtract(const Decimal &a, const Decimal &b, Decimal *difference) {
    return add(a, -b.mantissa, b.exponent, difference);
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
    if (e < 0 && d > -e) {
        // The most common shape, "12.5": an exponent form is never shorter.
        f.length = static_cast<unsigned char>(d + 1 + negative);
        f.first = negative ? '-' : '0';
        f.point = true;
        return f;
    }
    int plain;
    if (e >= 0) {
        plain = d + e;
    } else {
        f.point = true;
        plain = 1 - e;  // ".0125": the point stands before every digit
        f.first = '.';
    }
    int absolute = e < 0 ? -e : e;
    int scientific = d + 1 + (e < 0) + (absolute >= 10 ? 2 : 1);
    // An exponent beyond what read_decimal takes would not read back, nor
    // would more plain digits than it takes ("2500000000000000100": the
    // exponent form then, even where it is a byte longer).
    bool too_many_digits = e > 0 && d + e > decimal_max_digits;
    if (allow_exponent && e != 0 && absolute <= largest_written_exponent && (scientific < plain || too_many_digits)) {
        f.point = false;
        f.exponent = true;
        f.first = '0';
        plain = scientific;
    }
    if (negative) f.first = '-';
    f.length = static_cast<unsigned char>(plain + negative);
    return f;
}

namespace {

// Two digits (r below 100) written just before p.
char *pair_back(Unsigned r, char *p) {
    p -= 2;
    std::memcpy(p, &digit_pairs.at[2 * r], 2);
    return p;
}

// The digits of m ("0" for 0) written back from p, two at a time: half
// the divisions of one at a time. Returns where they start.
char *digits_back(Unsigned m, char *p) {
    for (; m >= 100; m /= 100) p = pair_back(m % 100, p);
    if (m >= 10) return pair_back(m, p);
    *--p = static_cast<char>('0' + m);
    return p;
}

// The lowest n digits of *m written back from p, zeros where it has no
// more, and taken off *m: the places after a point.
char *places_back(Unsigned *m, int n, char *p) {
    Unsigned v = *m;
    for (; n >= 2; n -= 2, v /= 100) p = pair_back(v % 100, p);
    if (n) *--p = static_cast<char>('0' + v % 10), v /= 10;
    *m = v;
    return p;
}

}  // namespace

std::size_t write_decimal(const Decimal &v, const DecimalForm &f, char *out) {
    // Written from its last character back, since the form gives the length.
    // The sign goes first whatever the number: the digits of one without a
    // sign then write over it. Signs come as they please, and a test of
    // each that the processor guesses wrong costs more than the store.
    *out = '-';
    char *p = out + f.length;
    Unsigned m = magnitude(v.mantissa);
    int e = v.exponent;
    if (f.exponent) {
        p = digits_back(static_cast<Unsigned>(e < 0 ? -e : e), p);
        if (e < 0) *--p = '-';
        *--p = 'e';
        p = digits_back(m, p);
    } else if (e >= 0) {
        p -= e;
        std::memset(p, '0', static_cast<std::size_t>(e));
        p = digits_back(m, p);
    } else {
        p = places_back(&m, -e, p);
        *--p = '.';
        if (m) p = digits_back(m, p);
    }
    return f.length;
}

std::size_t write_shortest_number(const Decimal &v, char *out) { return write_decimal(v, decimal_form(v, true), out); }

}  // namespace sintesi
