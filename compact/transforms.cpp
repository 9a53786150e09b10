#include "compact/transforms.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace sintesi {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char *skip_spaces(const char *p) {
    while (is_space(*p)) ++p;
    return p;
}

// One transform function of a list and its numbers.
struct Function {
    std::string_view name;
    Decimal number[6];
    int count = 0;
};

// The functions of the grammar and how many numbers each takes.
bool takes(std::string_view name, int count) {
    if (name == "matrix") return count == 6;
    if (name == "translate" || name == "scale") return count == 1 || count == 2;
    if (name == "rotate") return count == 1 || count == 3;
    return (name == "skewX" || name == "skewY") && count == 1;
}

// Reads the function at `*p`; false where the text is no such function.
bool read_function(const char **p, const char *end, Function *f) {
    const char *s = skip_spaces(*p), *name = s;
    while ((*s >= 'a' && *s <= 'z') || *s == 'X' || *s == 'Y') ++s;
    f->name = std::string_view(name, static_cast<std::size_t>(s - name));
    s = skip_spaces(s);
    if (*s++ != '(') return false;
    f->count = 0;
    for (s = skip_spaces(s); *s != ')'; s = skip_spaces(s)) {
        if (f->count == 6 || !read_decimal(&s, end, &f->number[f->count++])) return false;
        s = skip_spaces(s);
        // A comma stands only between two numbers.
        if (*s == ',' && *(s = skip_spaces(s + 1)) == ')') return false;
        if (*s != ')' && !is_space(s[-1]) && s[-1] != ',') return false;
    }
    *p = s + 1;
    return takes(f->name, f->count);
}

bool is_zero(const Decimal &d) { return d.mantissa == 0; }

// A matrix that only moves or only scales says the same as translate or
// scale with fewer numbers: the function a renderer builds the same matrix
// from.
Function simplest(const Function &f) {
    if (f.name != "matrix" || !is_zero(f.number[1]) || !is_zero(f.number[2])) return f;
    const Decimal *m = f.number;
    Function g;
    if (is_unit(m[0]) && is_unit(m[3])) {
        g.name = "translate";
        g.number[0] = m[4], g.number[1] = m[5];
        g.count = is_zero(m[5]) ? 1 : 2;
        return g;
    }
    if (is_zero(m[4]) && is_zero(m[5])) {
        g.name = "scale";
        g.number[0] = m[0], g.number[1] = m[3];
        g.count = m[0] == m[3] ? 1 : 2;
        return g;
    }
    return f;
}

std::size_t copy_whole(const char *transform, std::size_t n, char *out) {
    std::memcpy(out, transform, n);
    return n;
}

}  // namespace

bool read_placement(const char *transform, Placement *placement) {
    const char *p = transform, *end = transform + std::strlen(transform);
    Function f;
    if (!read_function(&p, end, &f) || *skip_spaces(p)) return false;
    if (f.name == "translate") {
        *placement = {Decimal{1, 0}, f.number[0], f.count == 2 ? f.number[1] : Decimal{}};
        return true;
    }
    const Decimal *m = f.number;
    if (f.name != "matrix" || !is_zero(m[1]) || !is_zero(m[2]) || !(m[0] == m[3])) return false;
    *placement = {m[0], m[4], m[5]};
    return true;
}

namespace {

// The value of an exact decimal in double precision, near enough to tell
// a matrix that cannot be inverted (exact for zero).
double approximate(const Decimal &d) { return static_cast<double>(d.mantissa) * std::pow(10.0, d.exponent); }

// The linear part (a, b, c, d) of one transform function's matrix.
void linear_part(const Function &f, double g[4]) {
    double n[4] = {};
    for (int k = 0; k < f.count && k < 4; ++k) n[k] = approximate(f.number[k]);
    const double turn = n[0] * 3.14159265358979323846 / 180;
    g[0] = 1, g[1] = 0, g[2] = 0, g[3] = 1;
    if (f.name == "matrix") g[0] = n[0], g[1] = n[1], g[2] = n[2], g[3] = n[3];
    else if (f.name == "scale") g[0] = n[0], g[3] = f.count == 2 ? n[1] : n[0];
    else if (f.name == "rotate") g[0] = std::cos(turn), g[1] = std::sin(turn), g[2] = -g[1], g[3] = g[0];
    else if (f.name == "skewX") g[2] = std::tan(turn);
    else if (f.name == "skewY") g[1] = std::tan(turn);
}

// Past a number written without an exponent, in at most 30 characters,
// that holds a digit other than 0 (so between 1e-30 and 1e30 away from 0);
// null for any other text.
const char *plainly_nonzero(const char *s) {
    const char *start = s;
    bool nonzero = false;
    if (*s == '-' || *s == '+') ++s;
    for (; (*s >= '0' && *s <= '9') || *s == '.'; ++s) nonzero = nonzero || (*s >= '1' && *s <= '9');
    return nonzero && s - start <= 30 ? s : nullptr;
}

// The pages' own placements, one translation or one matrix(s,0,0,t,x,y) with
// plainly nonzero scales, are invertible by their text alone: every use of
// a page asks, and reading each number exactly would cost more than the
// rest of its line.
bool plainly_invertible(const char *t) {
    // Short texts, read byte by byte where a library call would cost more.
    auto begins = [](const char *s, const char *prefix) {
        while (*prefix && *s == *prefix) ++s, ++prefix;
        return *prefix ? nullptr : s;
    };
    const char *s = begins(t, "translate(");
    if (!s && (s = begins(t, "matrix("))) {
        if (!(s = plainly_nonzero(s)) || !(s = begins(s, ",0,0,")) || !(s = plainly_nonzero(s))) return false;
        if (*s != ',' && *s != ' ') return false;
    }
    if (!s) return false;
    while (*s && *s != ')') ++s;
    return *s == ')' && !*skip_spaces(s + 1);
}

// Reads the transform list [transform, end) function by function, handing
// each to `take` with whether it is the first; false where the text is no
// such list, or where `take` stops.
template <class Take>
bool for_each_function(const char *transform, const char *end, Take take) {
    const char *p = transform;
    for (bool first = true; *skip_spaces(p); first = false) {
        Function f;
        if (!first && *(p = skip_spaces(p)) == ',') ++p;
        if (!read_function(&p, end, &f) || !take(f, first)) return false;
    }
    return true;
}

}  // namespace

bool is_invertible_transform(const char *transform) {
    if (plainly_invertible(transform)) return true;
    double m[4] = {1, 0, 0, 1};
    auto compose = [&m](const Function &f, bool) {
        double g[4];
        linear_part(f, g);
        const double a = m[0] * g[0] + m[2] * g[1], b = m[1] * g[0] + m[3] * g[1];
        const double c = m[0] * g[2] + m[2] * g[3], d = m[1] * g[2] + m[3] * g[3];
        m[0] = a, m[1] = b, m[2] = c, m[3] = d;
        return true;
    };
    if (!for_each_function(transform, transform + std::strlen(transform), compose)) return true;
    const double determinant = m[0] * m[3] - m[1] * m[2];
    return determinant != 0 && std::isfinite(determinant);
}

std::size_t write_shortest_transform(const char *transform, char *out) {
    const std::size_t n = std::strlen(transform);
    char *o = out;
    // A list of functions, one space between two; the numbers of each one
    // space apart, as the grammar of transforms asks.
    // A list it cannot read, or whose shortest text would not be shorter
    // (a space the source leaves out between two functions), stays whole.
    auto write = [&](Function f, bool first) {
        f = simplest(f);
        char text[6 * (decimal_max_text + 1) + 16];
        std::size_t length = 0;
        if (!first) text[length++] = ' ';
        std::memcpy(text + length, f.name.data(), f.name.size());
        length += f.name.size();
        text[length++] = '(';
        for (int k = 0; k < f.count; ++k) {
            if (k) text[length++] = ' ';
            length += write_shortest_number(f.number[k], text + length);
        }
        text[length++] = ')';
        if (static_cast<std::size_t>(o - out) + length > n) return false;
        std::memcpy(o, text, length);
        o += length;
        return true;
    };
    if (!for_each_function(transform, transform + n, write)) return copy_whole(transform, n, out);
    return static_cast<std::size_t>(o - out);
}

}  // namespace sintesi
