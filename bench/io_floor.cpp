// sintesi-io-floor SOURCE TARGET BYTES: what the conversion of SOURCE costs
// before any of its own work, as the whole-process benchmark compares it
// with cp. It reads SOURCE as the converter does (one read into a new block,
// split at its line ends), fills a new block of BYTES bytes (the size of the
// copy) from the lines in their order and writes it to TARGET at once. The
// time between this and the conversion is the converter's own work.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acquire/line_table.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Uso: sintesi-io-floor SORGENTE DESTINAZIONE BYTE\n");
        return 2;
    }
    std::uint32_t count = 0;
    sintesi::LineTable table = sintesi::read_line_table(&count, argv[1], '\n');
    const std::size_t size = std::strtoull(argv[3], nullptr, 10);
    char *copy = static_cast<char *>(std::malloc(size ? size : 1));
    std::FILE *target = std::fopen(argv[2], "wb");
    if (!table.text || !copy || !target) {
        std::fprintf(stderr, "sintesi-io-floor: %s o %s non disponibile\n", argv[1], argv[2]);
        return 1;
    }
    std::size_t at = 0;
    for (std::uint32_t i = 0; at < size; i = (i + 1) % count) {
        const char *line = table.line[i] ? table.line[i] : "";
        const std::size_t n = std::min(std::strlen(line) + 1, size - at);
        std::memcpy(copy + at, line, n);
        at += n;
    }
    const bool written = std::fwrite(copy, 1, size, target) == size;
    const bool closed = std::fclose(target) == 0;
    std::free(copy);
    std::free(table.text);
    return written && closed ? 0 : 1;
}
