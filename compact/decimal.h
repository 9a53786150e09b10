// Exact decimal numbers read from their text. Sums and differences are
// worked out on the digits the page is written with, never in binary
// floating point, so a number computed here is exactly the one its text
// says, and its shortest text says it again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sintesi {

// value = mantissa * 10^exponent, kept normalised: the mantissa has no
// trailing zero digit and zero is 0 * 10^0, so equal values have equal
// fields. A mantissa holds at most decimal_max_digits digits: far more
// than the pages' numbers have (six or seven), and 64-bit arithmetic.
struct Decimal {
    std::int64_t mantissa = 0;
    int exponent = 0;
};

inline constexpr int decimal_max_digits = 18;

// The longest shortest text of a Decimal: a number of 18 digits whose first
// stands 30 places after the point, where an exponent would be written
// beyond what read_decimal takes, so plain: "-." + 29 zeros + 18 digits.
inline constexpr int decimal_max_text = 2 + 29 + decimal_max_digits;

inline bool operator==(const Decimal &a, const Decimal &b) {
    return a.mantissa == b.mantissa && a.exponent == b.exponent;
}

// Reads one number in the SVG number grammar at [*at, end): an optional
// sign, digits with an optional fraction, an optional exponent. Returns
// true and moves *at past it, or returns false (and leaves *at) when the
// text there is no such number or one this type does not hold exactly:
// more than decimal_max_digits significant digits, a value of 1e30 or more
// or below 1e-30 (zero aside), an exponent written beyond 30. A point must
// be followed by a digit ("5." is refused: renderers disagree on it).
bool read_decimal(const char **at, const char *end, Decimal *out);

// a + b and a - b; false when the exact result needs more digits than a
// mantissa holds.
bool decimal_add(const Decimal &a, const Decimal &b, Decimal *sum);
bool decimal_subtract(const Decimal &a, const Decimal &b, Decimal *difference);

// How the shortest text of a number looks, for deciding where separators
// are needed before writing it.
struct DecimalForm {
    unsigned char length = 0;
    char first = '0';           // '-', '.' or '0' (any digit)
    bool point = false;         // holds a '.'
    bool exponent = false;      // written with an exponent
};

// The shortest text of v: no sign for zero, no leading zero before a point,
// no trailing zero after it, and (with allow_exponent) the exponent form
// where that is strictly shorter ("1e5", "12e-7"); plain digits otherwise.
DecimalForm decimal_form(const Decimal &v, bool allow_exponent);

// Writes the text that `form` (decimal_form of v) describes at out, no NUL,
// and returns its length.
std::size_t write_decimal(const Decimal &v, const DecimalForm &form, char *out);

// Writes the shortest text of v, exponent form allowed, at `out` (room for
// decimal_max_text bytes) and returns its length.
std::size_t write_shortest_number(const Decimal &v, char *out);

}  // namespace sintesi
