#include "acquire/line_table.h"

#include "acquire/large_block.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace sintesi {

namespace {

constexpr char ctrl_z = 26;

// Splits the text of a block holding `length` characters and a NUL, then
// appends the line references to the same block. The references go after the
// text so that the file can be read into the block in one go before the
// number of lines is known; growing a large block at its end costs no copy.
LineTable split_block(char *block, std::size_t length, char separator, std::uint32_t *line_count) {
    // Counts and the size budget are 32-bit: a larger text is refused.
    if (length >= 0xFFFFFFFFu) {
        std::free(block);
        return {};
    }
    std::size_t separators = 0;
    for (const char *p = block, *end = block + length;
         (p = static_cast<const char *>(std::memchr(p, separator, end - p))); ++p)
        ++separators;
    std::size_t count = separators + 1;
    std::size_t refs_at = (length + 1 + alignof(char *) - 1) / alignof(char *) * alignof(char *);
    char *grown = static_cast<char *>(std::realloc(block, refs_at + count * sizeof(char *)));
    if (!grown) {
        std::free(block);
        return {};
    }
    LineTable table{grown, reinterpret_cast<char **>(grown + refs_at)};
    // A line ends at its separator or at a NUL; a NUL before the last
    // separator hides the rest of the text, and those lines stay absent.
    char *p = grown;
    std::size_t i = 0;
    for (; i < count; ++i) {
        table.line[i] = p;
        char *next = std::strchr(p, separator);
        if (!next) break;
        *next = '\0';
        p = next + 1;
    }
    for (++i; i < count; ++i) table.line[i] = nullptr;
    *line_count = static_cast<std::uint32_t>(count);
    return table;
}

}  // namespace

std::size_t apply_text_mode(char *data, std::size_t size) {
    if (const void *z = std::memchr(data, ctrl_z, size)) size = static_cast<const char *>(z) - data;
    char *cr = static_cast<char *>(std::memchr(data, '\r', size));
    if (!cr) return size;
    char *out = cr;
    const char *in = cr, *end = data + size;
    while (in < end) {
        const char *next = static_cast<const char *>(std::memchr(in + 1, '\r', end - in - 1));
        if (!next) next = end;
        // `in` points at a CR: drop it when a LF follows.
        if (in + 1 < end && in[1] == '\n') ++in;
        std::size_t run = next - in;
        std::memmove(out, in, run);
        out += run;
        in = next;
    }
    return out - data;
}

LineTable line_table_from_memory(std::uint32_t *line_count, const char *data, std::size_t size,
                                 char separator) {
    if (!line_count || separator == '\0') return {};
    char *block = static_cast<char *>(std::malloc(size + 1));
    if (!block) return {};
    if (size) std::memcpy(block, data, size);
    std::size_t length = apply_text_mode(block, size);
    block[length] = '\0';
    return split_block(block, length, separator, line_count);
}

LineTable read_line_table(std::uint32_t *line_count, const char *path, char separator, int *error) {
    if (error) *error = 0;
    if (!line_count || !path || !*path || separator == '\0') return {};
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        if (error) *error = errno;
        return {};
    }
    // Size the block from the file's size, growing it only for files that
    // report none (pipes, devices); a file that grows while it is read is
    // taken as it was when opened.
#ifdef _WIN32
    struct _stat64 info {};
    const bool known = _fstat64(_fileno(file), &info) == 0;
#else
    struct stat info {};
    const bool known = fstat(fileno(file), &info) == 0;
#endif
    std::size_t expected = 0;
    if (known) {
        if (S_ISDIR(info.st_mode)) {
            std::fclose(file);
            if (error) *error = EISDIR;
            return {};
        }
        if (S_ISREG(info.st_mode) && info.st_size > 0) expected = static_cast<std::size_t>(info.st_size);
    }
    std::size_t capacity = expected ? expected + 1 : 1 << 16;
    char *block = static_cast<char *>(std::malloc(capacity));
    if (expected) advise_large_block(block, capacity, true);
    std::size_t length = 0;
    bool failed = !block;
    while (!failed) {
        length += std::fread(block + length, 1, capacity - 1 - length, file);
        if (length < capacity - 1) break;  // end of file or read error
        if (expected) break;               // read what the file held when opened
        char *grown = static_cast<char *>(std::realloc(block, capacity * 2));
        if (!grown) failed = true;
        else block = grown, capacity *= 2;
    }
    int read_error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (failed || read_error) {
        std::free(block);
        if (error) *error = failed ? ENOMEM : read_error;
        return {};
    }
    length = apply_text_mode(block, length);
    block[length] = '\0';
    bool too_large = length >= 0xFFFFFFFFu;
    LineTable table = split_block(block, length, separator, line_count);
    if (!table.text && error) *error = too_large ? EFBIG : ENOMEM;
    return table;
}

}  // namespace sintesi
