// Appending to the document text. Pieces go in only while they fit the
// buffer; the length counts every piece, so a text laid out in a buffer too
// small (or in none) tells the exact size that it needs.
#pragma once

#include <cstdint>
#include <cstring>

#include "compact/document.h"

namespace sintesi {

inline void append(DocumentText *t, const char *s, std::size_t n) {
    if (n && t->length + n <= t->capacity) std::memcpy(t->data + t->length, s, n);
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
    append(t, digits + sizeof digits - n, n);
}

}  // namespace sintesi
