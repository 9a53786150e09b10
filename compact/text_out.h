// Appending to the document text. It grows geometrically when a piece does
// not fit; once memory runs out it is marked failed and takes nothing more.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compact/document.h"

namespace sintesi {

// Room for `more` bytes after the text, and its final NUL.
inline bool make_room(DocumentText *t, std::size_t more) {
    if (t->failed) return false;
    if (t->length + more <= t->capacity) return true;
    if (t->fixed) return !(t->failed = true);
    std::size_t capacity = t->capacity * 2 > t->length + more ? t->capacity * 2 : t->length + more;
    char *grown = static_cast<char *>(std::realloc(t->data, capacity + 1));
    if (!grown) return !(t->failed = true);
    t->data = grown;
    t->capacity = capacity;
    return true;
}

inline void append(DocumentText *t, const char *s, std::size_t n) {
    if (!n || !make_room(t, n)) return;
    std::memcpy(t->data + t->length, s, n);
    t->length += n;
}

inline void append(DocumentText *t, const char *s) { append(t, s, std::strlen(s)); }

inline void append_int(DocumentText *t, std::int32_t v) {
    char digits[12];
    int n = 0;
    std::uint32_t u = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    do digits[sizeof digits - 1 - n++] = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0) digits[sizeof digits - 1 - n++] = '-';
    append(t, digits + sizeof digits - n, static_cast<std::size_t>(n));
}

}  // namespace sintesi
