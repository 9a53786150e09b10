// Short forms of colour and number texts, rewritten in place.
#pragma once

namespace sintesi {

// "#aabbcc" -> "#abc" when each pair repeats one byte; any other text stays.
char *shorten_colour(char *text);

// Drops the zeros and the point that a decimal fraction does not need:
// "1.500" -> "1.5", "2." -> "2", "." -> "0". Texts with an exponent stay.
char *trim_number(char *text);

}  // namespace sintesi
