#include "compact/normalise.h"

#include <cstring>

namespace sintesi {

char *shorten_colour(char *text) {
    if (!text) return text;
    // Exactly seven characters: each test stops at the first NUL.
    if (text[0] == '#' && text[1] && text[2] && text[3] && text[4] && text[5] && text[6] && !text[7] &&
        text[1] == text[2] && text[3] == text[4] && text[5] == text[6]) {
        text[2] = text[3];
        text[3] = text[5];
        text[4] = '\0';
    }
    return text;
}

char *trim_number(char *text) {
    if (!text || !*text) return text;
    // Zeros of an exponent are digits of the number: leave such texts alone.
    if (std::strpbrk(text, "eE")) return text;
    std::size_t n = std::strlen(text);
    if (std::strchr(text, '.') && text[n - 1] == '0') {
        while (text[n - 1] == '0') --n;
        if (text[n - 1] == '.') --n;
    } else if (text[n - 1] == '.') {
        --n;
    }
    if (n == 0) text[n++] = '0';
    text[n] = '\0';
    return text;
}

}  // namespace sintesi
