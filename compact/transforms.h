// Transform lists read as exact decimals: the uniform scale and the
// translation that a glyph's placement holds, and the shortest exact text of
// a list.
#pragma once

#include <cstddef>

#include "compact/decimal.h"

namespace sintesi {

// A placement that scales both axes alike and then moves: the matrix
// (s, 0, 0, s, x, y). Read from "matrix(s 0 0 s x y)", "translate(x y)" or
// "translate(x)" (s is then 1), and from nothing else; false for any other
// text, including a list of several transforms.
struct Placement {
    Decimal scale, x, y;
};
bool read_placement(const char *transform, Placement *placement);

inline bool is_unit(const Decimal &d) { return d.mantissa == 1 && d.exponent == 0; }

// Whether a renderer can invert the matrix of a transform list: the matrix
// is composed in double precision, as renderers do, and its determinant is
// neither 0 nor out of range. A use with a matrix that cannot be inverted
// is an error to some renderers, which then draw no part of the page; a path
// with one is merely not drawn. True for a text that is not read as a list
// of the six transform functions: a renderer ignores such an attribute, on
// a path as on a use.
bool is_invertible_transform(const char *transform);

// Writes the shortest exact text of a transform list (each number in its
// shortest form, separators only where needed) at `out`, which has room for
// strlen(transform) bytes, and returns its length: never longer than the
// source, which is copied as it stands where it is no list of the six
// transform functions with their numbers.
std::size_t write_shortest_transform(const char *transform, char *out);

}  // namespace sintesi
