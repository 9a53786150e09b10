#include "compact/transforms.h"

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

std::size_t write_shortest_transform(const char *transform, char *out) {
    const std::size_t n = std::strlen(transform);
    const char *p = transform, *end = transform + n;
    char *o = out;
    // A list of functions, one space between two; the numbers of each one
    // space apart, as the grammar of transforms asks.
    // A list it cannot read, or whose shortest text would not be shorter
    // (a space the source leaves out between two functions), stays whole.
    for (bool first = true; *skip_spaces(p); first = false) {
        Function f;
        if (!first && *(p = skip_spaces(p)) == ',') ++p;
        if (!read_function(&p, end, &f)) return copy_whole(transform, n, out);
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
        if (static_cast<std::size_t>(o - out) + length > n) return copy_whole(transform, n, out);
        std::memcpy(o, text, length);
        o += length;
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace sintesi
