#include "acquire/line_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <ctime>
#endif

static_assert(sizeof(std::size_t) == sizeof(char *), "a line's offset is kept where its reference goes");

namespace sintesi {

namespace {

constexpr char ctrl_z = 26;

// Counts and the size budget are 32-bit: a longer text is refused.
constexpr std::size_t longest_text = 0xFFFFFFFEu;

// Splits the `length` characters of `block` (NUL-terminated) in place at
// each separator, and appends one reference per line after the text, in
// the same block: the references grow geometrically as lines are found,
// kept as offsets until the block has stopped moving. A NUL ends the line
// that holds it for every reader: the lines after it stay absent. The
// first `clean` bytes are known to hold none: the search starts after them.
LineTable split_lines(char *block, std::size_t length, std::size_t clean, char separator,
                      std::uint32_t *line_count, bool cut_by_ctrl_z, int *error) {
    const std::size_t refs_at = (length + 1 + alignof(char *) - 1) / alignof(char *) * alignof(char *);
    const char *first_nul = static_cast<const char *>(std::memchr(block + clean, '\0', length - clean));
    const std::size_t nul_at = first_nul ? static_cast<std::size_t>(first_nul - block) : length + 1;
    std::size_t capacity = 0, count = 0, nul_line = 0;
    for (std::size_t at = 0;; ++count) {
        if (count == capacity) {
            capacity = capacity ? 2 * capacity : length / 64 + 16;
            char *grown = static_cast<char *>(std::realloc(block, refs_at + capacity * sizeof(char *)));
            if (!grown) {
                std::free(block);
                if (error) *error = ENOMEM;
                return {};
            }
            block = grown;
        }
        char *next = static_cast<char *>(std::memchr(block + at, separator, length - at));
        const std::size_t end = next ? static_cast<std::size_t>(next - block) : length;
        if (!nul_line && nul_at <= end) nul_line = count + 1;
        std::memcpy(block + refs_at + count * sizeof(char *), &at, sizeof at);
        if (!next) break;
        *next = '\0';
        at = end + 1;
    }
    char **line = reinterpret_cast<char **>(block + refs_at);
    for (std::size_t i = 0; i <= count; ++i) {
        std::size_t offset;
        std::memcpy(&offset, line + i, sizeof offset);
        line[i] = nul_line && i >= nul_line ? nullptr : block + offset;
    }
    *line_count = static_cast<std::uint32_t>(count + 1);
    return LineTable{block, line, static_cast<std::uint32_t>(nul_line), cut_by_ctrl_z};
}

// Applies text-mode reading to `size` raw bytes in place: a CR directly before
// a LF is dropped, a Ctrl-Z ends the text (then *cut_by_ctrl_z is set).
// Returns the new length.
std::size_t apply_text_mode(char *data, std::size_t size, bool *cut_by_ctrl_z) {
    if (const void *z = std::memchr(data, ctrl_z, size)) {
        size = static_cast<std::size_t>(static_cast<const char *>(z) - data);
        *cut_by_ctrl_z = true;
    }
    char *cr = static_cast<char *>(std::memchr(data, '\r', size));
    if (!cr) return size;
    // Each CR directly before a LF goes; the text between them moves down.
    char *out = cr;
    const char *in = cr, *end = data + size;
    while (in < end) {
        const char *next = static_cast<const char *>(std::memchr(in + 1, '\r', static_cast<std::size_t>(end - in - 1)));
        if (!next) next = end;
        if (in + 1 < end && in[1] == '\n') ++in;
        std::size_t run = static_cast<std::size_t>(next - in);
        std::memmove(out, in, run);
        out += run;
        in = next;
    }
    return static_cast<std::size_t>(out - data);
}

// Text mode, the final NUL and the split, for `length` bytes read into a
// block of at least length + 1 bytes; the block is the table's or freed.
LineTable finish_table(char *block, std::size_t length, char separator, std::uint32_t *line_count, int *error) {
    bool cut_by_ctrl_z = false;
    block[length] = '\0';
    // One scan finds the first CR, Ctrl-Z or NUL; text mode changes nothing
    // before it, and no NUL stands there, so text mode and the NUL search
    // start at it. Most pages hold none of the three: both then have no
    // text left to read.
    const std::size_t clean = std::strcspn(block, "\r\x1a");
    length = clean + apply_text_mode(block + clean, length - clean, &cut_by_ctrl_z);
    block[length] = '\0';
    if (length > longest_text) {
        std::free(block);
        if (error) *error = EFBIG;
        return {};
    }
    return split_lines(block, length, clean, separator, line_count, cut_by_ctrl_z, error);
}

// What tells one saved state of a file from the next: its size and the
// time its content last changed, as finely as the system keeps it, in the
// units of the system's clock. (The time of a change of its entry moves
// with a link made or removed, its mode or owner, which leave the content
// as it was.)
struct FileState {
    std::uint64_t size = 0;
    long long modified = 0;
    bool operator==(const FileState &) const = default;
};

// The system's clock, in FileState's units: 100 ns since 1601 on Windows,
// nanoseconds since 1970 elsewhere.
#ifdef _WIN32
constexpr long long clock_units_per_second = 10000000;
long long ticks_of(const FILETIME &t) {
    return static_cast<long long>(static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}
long long clock_now() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return ticks_of(t);
}
#else
constexpr long long clock_units_per_second = 1000000000;
long long clock_now() {
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * clock_units_per_second + t.tv_nsec;
}
#endif

// The state of an open file, and its size when it has one (pipes and
// devices have none); EISDIR for a folder.
int file_state(std::FILE *file, std::size_t *size, FileState *state) {
#ifdef _WIN32
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0) return 0;
    // The C library keeps whole seconds; the system keeps 100 ns.
    FILETIME written;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    const long long modified = GetFileTime(handle, nullptr, nullptr, &written)
                                   ? ticks_of(written)
                                   : static_cast<long long>(info.st_mtime) * clock_units_per_second;
    *state = {static_cast<std::uint64_t>(info.st_size), modified};
#else
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) return 0;
    *state = {static_cast<std::uint64_t>(info.st_size),
              static_cast<long long>(info.st_mtim.tv_sec) * clock_units_per_second + info.st_mtim.tv_nsec};
#endif
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (S_ISREG(info.st_mode) && info.st_size > 0) *size = static_cast<std::size_t>(info.st_size);
    return 0;
}

// Why a file could not be opened. The C library on Windows says "access
// denied" for a file that another program holds open without sharing it
// (a page open in an editor that locks it): that is told as a file in use.
int opening_error() {
    const int error = errno;
#ifdef _WIN32
    const DWORD code = GetLastError();
    if (error == EACCES && (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)) return EBUSY;
#endif
    return error;
}

// Where an open file stands: the reading of standard input may begin past
// the start of its file (a script that read a line of it first). -1 where
// it cannot be told.
long long position_of(std::FILE *file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

// Whether the `length` bytes of `block` are what the file holds from
// `start`, read once more.
bool reads_the_same(std::FILE *file, long long start, const char *block, std::size_t length) {
#ifdef _WIN32
    if (start < 0 || _fseeki64(file, start, SEEK_SET) != 0) return false;
#else
    if (start < 0 || fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0) return false;
#endif
    char piece[65536];
    std::size_t at = 0;
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file)) > 0; at += n)
        if (n > length - at || std::memcmp(piece, block + at, n) != 0) return false;
    return at == length && !std::ferror(file);
}

// A file system may keep a file's times in whole seconds (exFAT) or in
// steps of two (FAT): a save in place that began less than that before
// the read, and goes on during it, leaves the time as it was. Such a time
// has no part of a second, and may be off by hours (a FAT driver that
// takes it for local time): a file whose time is one, or is recent, may
// have changed unseen.
constexpr long long coarse_time_window = 3 * clock_units_per_second;
bool time_may_stand_still(long long modified, long long started) {
    return modified % clock_units_per_second == 0 || modified > started - coarse_time_window;
}

// When and where the read of a file began.
struct ReadStart {
    long long time, position;
};

// Whether a file of known size changed while it was read into `block`: a
// file saved by another program in place may have given the start of one
// version and the rest of the next. Its state then changes; where its time
// may not have moved (a coarse clock), its content is read once more and
// compared.
bool changed_while_read(std::FILE *file, const FileState &before, ReadStart read, const char *block,
                        std::size_t length) {
    FileState after;
    std::size_t unused = 0;
    const auto changed = [&] { return file_state(file, &unused, &after) != 0 || !(after == before); };
    if (changed()) return true;
    if (!time_may_stand_still(before.modified, read.time)) return false;
    return !reads_the_same(file, read.position, block, length) || changed();
}

}  // namespace

char *read_whole(std::FILE *file, std::size_t *length, int *error) {
    std::size_t expected = 0;
    FileState before;
    if ((*error = file_state(file, &expected, &before))) return nullptr;
    // A file whose size alone passes what the 32-bit counts allow is refused
    // before it is read: reading it would take its size in memory first.
    // Text mode drops at most one CR a line and each line counts 2 bytes
    // beyond its text, so the size budget is at least the size plus 2 (a
    // Ctrl-Z that would end the text early is not looked for).
    if (static_cast<std::uint64_t>(expected) >= longest_text) {
        *error = EFBIG;
        return nullptr;
    }
    const long long started = clock_now();
    const long long start = position_of(file);
    std::size_t capacity = expected ? expected + 1 : std::size_t{1} << 16;
    char *block = static_cast<char *>(std::malloc(capacity));
    *length = 0;
    // The reason of a failed read is taken from errno: none from before.
    errno = 0;
    while (block) {
        *length += std::fread(block + *length, 1, capacity - 1 - *length, file);
        // A file of known size is read to that size (one that changes
        // meanwhile is refused below).
        if (*length < capacity - 1 || expected) break;
        // A stream without a size is read up to the same bound.
        if (capacity - 1 >= longest_text) {
            *error = EFBIG;
            break;
        }
        const std::size_t larger = capacity * 2 < longest_text + 1 ? capacity * 2 : longest_text + 1;
        char *grown = static_cast<char *>(std::realloc(block, larger));
        if (!grown) std::free(block);
        block = grown;
        capacity = larger;
    }
    if (!*error) {
        if (!block) *error = ENOMEM;
        else if (std::ferror(file)) *error = errno ? errno : EIO;
        else if (expected && changed_while_read(file, before, {started, start}, block, *length))
            *error = source_changed_while_read;
    }
    if (*error) {
        std::free(block);
        return nullptr;
    }
    return block;
}

LineTable line_table_from_memory(std::uint32_t *line_count, const char *data, std::size_t size,
                                 char separator, int *error) {
    int failure = 0;
    if (!error) error = &failure;
    *error = 0;
    if (!line_count || separator == '\0' || (!data && size)) return {};
    char *block = static_cast<char *>(std::malloc(size + 1));
    if (!block) {
        *error = ENOMEM;
        return {};
    }
    if (size) std::memcpy(block, data, size);
    return finish_table(block, size, separator, line_count, error);
}

LineTable read_line_table(std::uint32_t *line_count, const char *path, char separator, int *error) {
    int failure = 0;
    if (!error) error = &failure;
    *error = 0;
    if (!line_count || !path || !*path || separator == '\0') return {};
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        *error = opening_error();
        return {};
    }
    std::size_t length = 0;
    char *block = read_whole(file, &length, error);
    std::fclose(file);
    return block ? finish_table(block, length, separator, line_count, error) : LineTable{};
}

}  // namespace sintesi
