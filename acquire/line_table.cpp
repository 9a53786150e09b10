#include "acquire/line_table.h"

#include "acquire/large_block.h"
#include "acquire/parts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sintesi {

namespace {

constexpr char ctrl_z = 26;

// The references go after the text so that the file can be read into the
// block in one go before the number of lines is known; growing a large block
// at its end costs no copy. Returns null (and frees the block) when there is
// no memory for them.
char **append_refs(char *&block, std::size_t length, std::size_t count) {
    std::size_t refs_at = (length + 1 + alignof(char *) - 1) / alignof(char *) * alignof(char *);
    char *grown = static_cast<char *>(std::realloc(block, refs_at + count * sizeof(char *)));
    if (!grown) {
        std::free(block);
        block = nullptr;
        return nullptr;
    }
    block = grown;
    return reinterpret_cast<char **>(grown + refs_at);
}

std::size_t count_of(const char *p, const char *end, char c) {
    std::size_t n = 0;
    for (; (p = static_cast<const char *>(std::memchr(p, c, end - p))); ++p) ++n;
    return n;
}

LineTable split_in_one_part(char *block, std::size_t length, char separator, std::uint32_t *line_count) {
    std::size_t count = count_of(block, block + length, separator) + 1;
    char **line = append_refs(block, length, count);
    if (!line) return {};
    // A line ends at its separator or at a NUL; a NUL before the last
    // separator hides the rest of the text, and those lines stay absent.
    char *p = block;
    std::size_t i = 0;
    for (; i < count; ++i) {
        line[i] = p;
        char *next = std::strchr(p, separator);
        if (!next) break;
        *next = '\0';
        p = next + 1;
    }
    for (++i; i < count; ++i) line[i] = nullptr;
    *line_count = static_cast<std::uint32_t>(count);
    return LineTable{block, line};
}

// What one pass over a slice of text finds: its separators, whether it
// holds a NUL, and whether it holds a character that text-mode reading
// changes (a CR or a Ctrl-Z).
struct SliceScan {
    std::size_t separators = 0;
    bool nul = false;
    bool text_mode = false;
};

void scan_slice(const char *p, const char *end, char separator, SliceScan *scan) {
#ifdef __SSE2__
    // Sixteen bytes at a time: byte counters of the separators, flushed
    // into a sum before any of them can overflow.
    const __m128i sep = _mm_set1_epi8(separator), cr = _mm_set1_epi8('\r');
    const __m128i eof = _mm_set1_epi8(ctrl_z), zero = _mm_setzero_si128();
    __m128i sum = zero, nul = zero, mode = zero;
    while (end - p >= 16) {
        __m128i counts = zero;
        for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, sep));
            nul = _mm_or_si128(nul, _mm_cmpeq_epi8(v, zero));
            mode = _mm_or_si128(mode, _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, eof)));
        }
        sum = _mm_add_epi64(sum, _mm_sad_epu8(counts, zero));
    }
    scan->separators += static_cast<std::size_t>(_mm_cvtsi128_si64(sum)) +
                        static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
    scan->nul = scan->nul || _mm_movemask_epi8(nul) != 0;
    scan->text_mode = scan->text_mode || _mm_movemask_epi8(mode) != 0;
#endif
    for (; p < end; ++p) {
        scan->separators += *p == separator;
        scan->nul = scan->nul || *p == '\0';
        scan->text_mode = scan->text_mode || *p == '\r' || *p == ctrl_z;
    }
}

// The split of a large text in parts side by side, once each part's slice
// (from begin[p] to begin[p + 1]) has been scanned: from the total of the
// parts before it, each part writes the references of the lines that begin
// in its slice. A text holding a NUL takes the single pass, which hides
// what follows the NUL.
LineTable split_scanned(char *block, std::size_t length, char separator, unsigned parts,
                        const std::size_t *begin, const SliceScan *scan, std::uint32_t *line_count) {
    std::size_t first_line[max_parts + 1] = {};
    for (unsigned p = 0; p < parts; ++p) {
        if (scan[p].nul) return split_in_one_part(block, length, separator, line_count);
        first_line[p + 1] = first_line[p] + scan[p].separators;
    }
    std::size_t total = first_line[parts] + 1;
    char **line = append_refs(block, length, total);
    if (!line) return {};
    line[0] = block;
    auto fill = [&](unsigned p) {
        char **ref = line + first_line[p] + 1;
        const char *end = block + begin[p + 1];
        for (char *s = block + begin[p]; (s = static_cast<char *>(std::memchr(s, separator, end - s)));) {
            *s++ = '\0';
            *ref++ = s;
        }
    };
    run_in_parts(parts, fill);
    *line_count = static_cast<std::uint32_t>(total);
    return LineTable{block, line};
}

// The same for a text not scanned yet: each part scans its slice first.
LineTable split_in_parts(char *block, std::size_t length, char separator, unsigned parts,
                         std::uint32_t *line_count) {
    std::size_t begin[max_parts + 1];
    for (unsigned p = 0; p <= parts; ++p) begin[p] = part_start(std::size_t{0}, length, p, parts);
    SliceScan scan[max_parts];
    auto count = [&](unsigned p) { scan_slice(block + begin[p], block + begin[p + 1], separator, &scan[p]); };
    run_in_parts(parts, count);
    return split_scanned(block, length, separator, parts, begin, scan, line_count);
}

// Splits the text of a block holding `length` characters and a NUL, then
// appends the line references to the same block.
LineTable split_block(char *block, std::size_t length, char separator, std::uint32_t *line_count) {
    // Counts and the size budget are 32-bit: a larger text is refused.
    if (length >= 0xFFFFFFFFu) {
        std::free(block);
        return {};
    }
    unsigned parts = part_count(length);
    if (parts > 1) return split_in_parts(block, length, separator, parts, line_count);
    return split_in_one_part(block, length, separator, line_count);
}

// A text read in parts: where each part's slice begins (the last entry is
// the length read) and what the scan of each slice found.
struct PartsRead {
    unsigned parts = 0;
    std::size_t begin[max_parts + 1] = {};
    SliceScan scan[max_parts];
};

// Fills `block` with `size` bytes in parts side by side, each part its own
// slice, piece by piece through fill(at, bytes) (which places up to `bytes`
// bytes at offset `at` and returns how many, 0 at the end, or -1 with errno),
// scanning each piece while it is still in the cache. A source that comes
// short is taken up to the first slice that did. Returns the bytes placed,
// or -1 with errno when a fill failed.
template <class Fill>
long long fill_in_parts(char *block, std::size_t size, unsigned parts, char separator, Fill &fill,
                        PartsRead *read) {
    std::size_t got[max_parts] = {};
    int failure[max_parts] = {};
    // Slices begin on huge-page boundaries, so that each part faults in
    // whole pages of its own.
    constexpr std::size_t align = std::size_t{1} << 21, piece = std::size_t{1} << 20;
    std::size_t step = (size / parts + align - 1) / align * align;
    auto slice_begin = [&](unsigned p) { return step * p < size ? step * p : size; };
    auto fill_part = [&](unsigned p) {
        std::size_t begin = slice_begin(p), end = slice_begin(p + 1);
        while (begin + got[p] < end) {
            std::size_t at = begin + got[p], want = end - at < piece ? end - at : piece;
            long long n = fill(at, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure[p] = errno;
            if (n <= 0) break;
            scan_slice(block + at, block + at + n, separator, &read->scan[p]);
            got[p] += static_cast<std::size_t>(n);
        }
    };
    run_in_parts(parts, fill_part);
    std::size_t length = 0;
    read->parts = 0;
    for (unsigned p = 0; p < parts; ++p) {
        if (failure[p]) {
            errno = failure[p];
            return -1;
        }
        read->begin[read->parts++] = slice_begin(p);
        length += got[p];
        if (step * p + got[p] < size && got[p] < step) break;
    }
    read->begin[read->parts] = length;
    return static_cast<long long>(length);
}

}  // namespace

std::size_t apply_text_mode(char *data, std::size_t size, bool *cut_by_ctrl_z) {
    if (const void *z = std::memchr(data, ctrl_z, size)) {
        size = static_cast<const char *>(z) - data;
        *cut_by_ctrl_z = true;
    }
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

namespace {

// Text mode, the final NUL and the split, for `length` bytes read into
// `block`; a text read in parts and found to need no text-mode pass is
// split from the scans of its parts.
LineTable finish_table(char *block, std::size_t length, char separator, std::uint32_t *line_count,
                       const PartsRead *read, int *error) {
    bool text_mode = !read;
    for (unsigned p = 0; read && p < read->parts; ++p) text_mode = text_mode || read->scan[p].text_mode;
    bool cut_by_ctrl_z = false;
    if (text_mode) length = apply_text_mode(block, length, &cut_by_ctrl_z);
    block[length] = '\0';
    // A NUL ends the line that holds it: the readers are told which one.
    std::uint32_t nul_line = 0;
    if (const char *nul = static_cast<const char *>(std::memchr(block, '\0', length)))
        nul_line = static_cast<std::uint32_t>(count_of(block, nul, separator) + 1);
    bool too_large = length >= 0xFFFFFFFFu;
    LineTable table = text_mode || too_large || read->parts < 2
                          ? split_block(block, length, separator, line_count)
                          : split_scanned(block, length, separator, read->parts, read->begin, read->scan, line_count);
    if (!table.text && error) *error = too_large ? EFBIG : ENOMEM;
    table.nul_line = nul_line;
    table.cut_by_ctrl_z = cut_by_ctrl_z;
    return table;
}

}  // namespace

LineTable line_table_from_memory(std::uint32_t *line_count, const char *data, std::size_t size,
                                 char separator) {
    if (!line_count || separator == '\0') return {};
    char *block = static_cast<char *>(std::malloc(size + 1));
    if (!block) return {};
    if (unsigned parts = part_count(size); parts > 1) {
        // A large text is copied and scanned in parts, as a file is read.
        advise_large_block(block, size + 1, false);
        auto copy_piece = [&](std::size_t at, std::size_t bytes) -> long long {
            std::memcpy(block + at, data + at, bytes);
            return static_cast<long long>(bytes);
        };
        PartsRead read;
        fill_in_parts(block, size, parts, separator, copy_piece, &read);
        return finish_table(block, size, separator, line_count, &read, nullptr);
    }
    if (size) std::memcpy(block, data, size);
    return finish_table(block, size, separator, line_count, nullptr, nullptr);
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
    std::size_t length = 0;
    bool failed = !block;
#ifndef _WIN32
    if (unsigned parts = part_count(expected); block && parts > 1) {
        // Each part faults in and fills its own slice, with positioned reads.
        advise_large_block(block, capacity, false);
        const int fd = fileno(file);
        auto read_piece = [&](std::size_t at, std::size_t bytes) -> long long {
            return pread(fd, block + at, bytes, static_cast<off_t>(at));
        };
        PartsRead read;
        long long got = fill_in_parts(block, expected, parts, separator, read_piece, &read);
        int read_error = got < 0 ? errno : 0;
        std::fclose(file);
        if (read_error) {
            std::free(block);
            if (error) *error = read_error;
            return {};
        }
        return finish_table(block, static_cast<std::size_t>(got), separator, line_count, &read, error);
    }
#endif
    if (expected) advise_large_block(block, capacity, true);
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
    return finish_table(block, length, separator, line_count, nullptr, error);
}

}  // namespace sintesi
