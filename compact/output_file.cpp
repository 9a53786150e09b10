#ifdef _WIN32
#define _CRT_RAND_S  // rand_s is declared only on request
#endif
#include "compact/output_file.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace sintesi {

namespace {

void fail(WriteNote *note, int error) {
    if (note && !note->error) note->error = error;
}

// Refused: the target exists and may not be replaced.
bool refuse_existing(WriteNote *note) {
    if (note) note->target_exists = true;
    fail(note, EEXIST);
    return false;
}

std::uint64_t random_word() {
    std::uint64_t word = 0;
#ifdef _WIN32
    unsigned int a = 0, b = 0;
    if (rand_s(&a) == 0 && rand_s(&b) == 0) return (static_cast<std::uint64_t>(a) << 32) | b;
#else
    if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
#endif
    // No entropy source: the name is still created exclusively, only less
    // hard to guess.
    word = static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    word ^= reinterpret_cast<std::uintptr_t>(&word);
    return word;
}

// The length of the folder part of `path`, its last separator included (0
// for a bare name).
std::size_t folder_length(const char *path) {
    const char *slash = std::strrchr(path, '/');
#ifdef _WIN32
    const char *back = std::strrchr(path, '\\');
    if (!slash || (back && back > slash)) slash = back;
    if (!slash && path[0] && path[1] == ':') slash = path + 1;
#endif
    return slash ? static_cast<std::size_t>(slash - path + 1) : 0;
}

// "<folder of path>/.sintesi-<16 hex digits>.tmp", as a new malloc'd string.
char *temporary_name(const char *path, std::uint64_t word) {
    const std::size_t folder = folder_length(path);
    char *name = static_cast<char *>(std::malloc(folder + 32));
    if (!name) return nullptr;
    std::memcpy(name, path, folder);
    std::snprintf(name + folder, 32, ".sintesi-%016llx.tmp", static_cast<unsigned long long>(word));
    return name;
}

// Tries new temporary names beside `file` until `take` claims one (false,
// with EEXIST, where the name is already taken), at most 64 of them. The
// claimed name stays in *name (malloc'd); false otherwise, with errno of
// the last try (ENOMEM without memory for a name).
template <class Take>
bool claim_temporary_name(const char *file, char **name, Take take) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        *name = temporary_name(file, random_word());
        if (!*name) {
            errno = ENOMEM;
            return false;
        }
        if (take(*name)) return true;
        const int error = errno;
        std::free(*name);
        *name = nullptr;
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

#ifdef _WIN32

int open_exclusive(const char *name) {
    int fd = -1;
    errno_t e = _sopen_s(&fd, name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                         _S_IREAD | _S_IWRITE);
    if (e) errno = e;
    return e ? -1 : fd;
}

// Text mode on Windows: each line feed reaches the file as CR LF.
bool write_all(int fd, const char *data, std::size_t length, std::uint64_t *written) {
    char buffer[1 << 16];
    std::size_t used = 0;
    auto flush = [&]() {
        for (std::size_t done = 0; done < used;) {
            int n = _write(fd, buffer + done, static_cast<unsigned>(used - done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
            *written += static_cast<std::size_t>(n);
        }
        used = 0;
        return true;
    };
    for (std::size_t i = 0; i < length; ++i) {
        if (used + 2 > sizeof buffer && !flush()) return false;
        if (data[i] == '\n') buffer[used++] = '\r';
        buffer[used++] = data[i];
    }
    return flush();
}

// The errno value of a system error code, or the code negated when no errno
// says the same.
int error_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE: return EACCES;
        case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_DELETE_PENDING: return EBUSY;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_FILE_TOO_LARGE: return EFBIG;
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST: return ENODEV;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE: return EIO;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        default: return code ? -static_cast<int>(code & 0x7FFFFFFF) : EIO;
    }
}

// A name in the process code page as UTF-16 (malloc'd), or null. The calls
// that move and remove files take it so: their ANSI forms refuse a path of
// more than 260 characters that the C library creates and opens (wine's
// do), which would leave a complete temporary file behind.
wchar_t *wide_name(const char *name) {
    const int size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    auto *wide = size > 0 ? static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * size)) : nullptr;
    if (wide && MultiByteToWideChar(CP_ACP, 0, name, -1, wide, size) <= 0) {
        std::free(wide);
        wide = nullptr;
    }
    return wide;
}

bool move_file(const char *from, const char *to, DWORD flags) {
    wchar_t *wide_from = wide_name(from);
    wchar_t *wide_to = wide_name(to);
    bool moved = wide_from && wide_to ? MoveFileExW(wide_from, wide_to, flags) != 0
                                      : MoveFileExA(from, to, flags) != 0;
    const DWORD error = GetLastError();  // the reason, for the caller
    std::free(wide_from);
    std::free(wide_to);
    SetLastError(error);
    return moved;
}

void remove_file(const char *name) {
    wchar_t *wide = wide_name(name);
    if (wide) DeleteFileW(wide);
    else std::remove(name);
    std::free(wide);
}

DWORD attributes_of(const char *name) {
    wchar_t *wide = wide_name(name);
    const DWORD attributes = wide ? GetFileAttributesW(wide) : GetFileAttributesA(name);
    std::free(wide);
    return attributes;
}

void set_attributes(const char *name, DWORD attributes) {
    wchar_t *wide = wide_name(name);
    if (wide) SetFileAttributesW(wide, attributes);
    else SetFileAttributesA(name, attributes);
    std::free(wide);
}

// Whether another program holds `name` open so that it cannot be removed
// (the system then refuses to replace it as if access were denied).
bool held_open_elsewhere(const char *name) {
    wchar_t *wide = wide_name(name);
    // Shared with no one, the file opens only where no other handle is open:
    // a program that shares even its deletion (an indexer, a viewer) still
    // stops the replacement.
    HANDLE h = wide ? CreateFileW(wide, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                    : INVALID_HANDLE_VALUE;
    const bool held = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    std::free(wide);
    return held;
}

// Moves the temporary file to its name. Another program may hold a target
// that is replaced for a moment (an indexer or a virus scanner opening each
// new file, another conversion replacing the same target): while it does,
// the move is tried again for about a second. A refusal of access with no
// holder in sight is tried again three times only (the holder may have let
// go just before the look), so that a target the user may not replace fails
// within a few tenths. The system's code of the last failure in *code, and
// in *held whether another program held the target then.
bool move_into_place(const char *temporary, const char *path, bool replace, DWORD *code, bool *held) {
    for (int attempt = 1;; ++attempt) {
        if (move_file(temporary, path, replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
        *code = GetLastError();
        if (!replace) return false;
        const bool denied = *code == ERROR_ACCESS_DENIED;
        *held = *code == ERROR_SHARING_VIOLATION || (denied && held_open_elsewhere(path));
        if (!(*held ? attempt < 20 : denied && attempt < 4)) return false;
        Sleep(50);
    }
}

// A read-only target is replaced as on Linux, where the file's mode does not
// stop a rename: the system refuses to replace it, so the attribute is taken
// off for the move, then given back to whatever holds the name: the old file
// when the move failed, else the new copy, which is new content for backups
// (archive attribute set). A hidden or system target's copy is so too, as
// the file the user chose to keep out of sight.
bool put_in_place(const char *temporary, const char *path, bool replace, WriteNote *note) {
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = replace ? attributes_of(path) : INVALID_FILE_ATTRIBUTES;
    const bool keep = attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept);
    const bool read_only = keep && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only) set_attributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    DWORD code = 0;
    bool held = false;
    const bool moved = move_into_place(temporary, path, replace, &code, &held);
    if (keep && (moved || read_only)) set_attributes(path, moved ? attributes | FILE_ATTRIBUTE_ARCHIVE : attributes);
    if (moved) return true;
    int e = error_of(code);
    if (e == EACCES && held) e = EBUSY;
    if (e == EEXIST) return refuse_existing(note);
    fail(note, e);
    return false;
}

void match_permissions(int, const char *) {}

#else

int open_exclusive(const char *name) {
    // 0666 under the process umask: the mode an ordinary new file gets.
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool write_all(int fd, const char *data, std::size_t length, std::uint64_t *written) {
    for (std::size_t done = 0; done < length;) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
        *written += static_cast<std::size_t>(n);
    }
    return true;
}

// A replaced target keeps its permissions, and its owner and group as far
// as the system lets this process give them: root gives both, so that a
// user's page converted by root stays readable to that user; anyone else
// the file's group where they belong to it. The owner goes first, since
// changing it may clear the set-id bits that the mode then puts back.
void match_permissions(int fd, const char *path) {
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (fchown(fd, info.st_uid, info.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    (void)fchmod(fd, info.st_mode & 07777);
}

// The reason a rename of the temporary file to `path` failed. ENOENT with
// the temporary file still there, in the target's folder, is a name that
// the file system refuses (exFAT refuses : ? * and others), not a missing
// folder; so is EPERM for a name beyond ASCII or with a character that
// Windows' file systems refuse, that nothing holds yet, in the folder that
// has just taken the temporary file (a FAT driver refuses such names so, and
// may lose the temporary file as it does; for a plain name EPERM may be a
// full root folder). EEXIST, where the target is no folder, is a file
// system that does not replace files by renaming, not a target kept for
// want of -f.
bool has_unusual_character(const char *path) {
    for (const char *c = path + folder_length(path); *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80 || static_cast<unsigned char>(*c) < 0x20 || std::strchr(":?*<>|\"\\", *c))
            return true;
    return false;
}

int renaming_error(int error, const char *temporary, const char *path) {
    struct stat info {};
    if (error == ENOENT && lstat(temporary, &info) == 0) return EINVAL;
    if (error == EPERM && has_unusual_character(path) && lstat(path, &info) != 0 && errno == ENOENT) return EINVAL;
    if (error == EEXIST) return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : EOPNOTSUPP;
    return error;
}

bool put_in_place(const char *temporary, const char *path, bool replace, WriteNote *note) {
    if (replace) {
        if (rename(temporary, path) == 0) return true;
        fail(note, renaming_error(errno, temporary, path));
        return false;
    }
    // A hard link fails when the target exists, without a window in which
    // another program's new file could be replaced.
    if (link(temporary, path) == 0) {
        unlink(temporary);
        return true;
    }
    // The link found the target there; on file systems without hard links,
    // check, then rename.
    struct stat info {};
    if (errno == EEXIST || lstat(path, &info) == 0) return refuse_existing(note);
    if (rename(temporary, path) == 0) return true;
    fail(note, renaming_error(errno, temporary, path));
    return false;
}

void remove_file(const char *name) { unlink(name); }

#endif

// What stands at a target's path, and so how the copy reaches it.
enum class TargetKind {
    New,      // nothing: a new file
    Regular,  // a regular file, or a link to one: replaced by a complete new file
    Folder,   // refused
    Special,  // a device, pipe or socket (or a link to one): written in place
    Descriptor,  // one of this process's open descriptors (/dev/stdout): written into it
};

struct Target {
    TargetKind kind = TargetKind::New;
    char *file = nullptr;  // the regular file that links name (malloc'd), or
                           // null for the path itself
    int descriptor = -1;   // for Descriptor
};

#ifdef _WIN32

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A device that the system opens at `path` ("NUL", "CON", "COM1"), where
// the C library finds no file. Names that begin with two separators (the
// device space, a server's share) are not looked for there.
bool is_device(const char *path) {
    if (is_separator(path[0]) && is_separator(path[1])) return false;
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) == FILE_TYPE_CHAR;
    CloseHandle(handle);
    return device;
}

// Whether the file name of `path` has an extension ("nul.svg"): the system
// opens "nul.svg" and "aux.svg" as the devices NUL and AUX, but a name so
// written is meant as a file's.
bool has_extension(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    return std::strchr(name, '.') != nullptr;
}

bool resolve_target(const char *path, Target *target, WriteNote *note) {
    struct _stat64 info {};
    if (_stat64(path, &info) == 0) {
        const int type = info.st_mode & _S_IFMT;
        target->kind = type == _S_IFDIR   ? TargetKind::Folder
                       : type == _S_IFREG ? TargetKind::Regular
                                          : TargetKind::Special;
    } else if (is_device(path)) {
        target->kind = TargetKind::Special;
    } else if (const DWORD a = in_device_space(path) ? INVALID_FILE_ATTRIBUTES : attributes_of(path);
               a != INVALID_FILE_ATTRIBUTES) {
        // The C library finds no path of 260 characters or more; the wide
        // call does.
        target->kind = (a & FILE_ATTRIBUTE_DIRECTORY) ? TargetKind::Folder : TargetKind::Regular;
    }
    // A device is written only where it is named as one ("NUL", "COM1").
    if (target->kind == TargetKind::Special && has_extension(path) && is_device(path)) {
        fail(note, error_of(ERROR_BAD_DEV_TYPE));
        return false;
    }
    return true;
}

#else

TargetKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return TargetKind::Regular;
    return S_ISDIR(mode) ? TargetKind::Folder : TargetKind::Special;
}

// A link, or a chain of them, is followed to what it names. A regular file
// there is replaced in its own folder, so the links stay links; a link to
// nothing is refused, as writing through it would make a file somewhere the
// user may not expect.
bool resolve_link(const char *path, Target *target, WriteNote *note) {
    struct stat named {};
    if (stat(path, &named) != 0) {
        if (errno == ENOENT && note) note->dangling_link = true;
        fail(note, errno);
        return false;
    }
    target->kind = kind_of(named.st_mode);
    if (target->kind != TargetKind::Regular) return true;
    target->file = realpath(path, nullptr);
    struct stat found {};
    bool same = target->file && stat(target->file, &found) == 0 && found.st_dev == named.st_dev &&
                found.st_ino == named.st_ino;
    if (same) return true;
    fail(note, target->file ? EBUSY : errno);  // without a name, or changed meanwhile
    std::free(target->file);
    target->file = nullptr;
    return false;
}

#ifdef __linux__

// The number of the descriptor that the link `path` names when the link is
// one of this process's own descriptor links, at the end of a chain of
// links or not (/dev/stdout, /dev/fd/1, /proc/self/fd/1); else -1. Such a
// link names an open descriptor, not a file: the file behind it (the one a
// shell's ">> registro" opened) must receive the copy where the descriptor
// stands, never be replaced by a new file.
int own_descriptor_link(const char *path) {
    const std::string own_fds = "/proc/" + std::to_string(getpid()) + "/fd";
    const std::string own_tasks = "/proc/" + std::to_string(getpid()) + "/task/";
    std::string link = path;
    for (int hop = 0; hop < 40; ++hop) {
        const std::size_t slash = link.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
        const std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
        if (char *real = realpath(folder.c_str(), nullptr)) {
            const std::string place = real;
            std::free(real);
            const bool fds = place == own_fds || (place.compare(0, own_tasks.size(), own_tasks) == 0 &&
                                                  place.size() > 3 && place.compare(place.size() - 3, 3, "/fd") == 0);
            const bool number = !name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos;
            if (fds && number) return std::atoi(name.c_str());
        }
        // The link's own text leads on; a descriptor link's text is no path
        // to follow, but that one has been recognised above.
        char text[4096];
        const ssize_t length = readlink(link.c_str(), text, sizeof text - 1);
        if (length <= 0) return -1;
        text[length] = '\0';
        link = text[0] == '/' || folder == "." ? std::string(text) : folder + "/" + text;
    }
    return -1;
}

#endif

bool resolve_target(const char *path, Target *target, WriteNote *note) {
    struct stat own {};
    // Anything lstat cannot see (a missing folder, no permission) is left to
    // the creation of the temporary file, which names it.
    if (lstat(path, &own) != 0) return true;
#ifdef __linux__
    if (S_ISLNK(own.st_mode) && (target->descriptor = own_descriptor_link(path)) >= 0) {
        target->kind = TargetKind::Descriptor;
        return true;
    }
#endif
    if (S_ISLNK(own.st_mode)) return resolve_link(path, target, note);
    target->kind = kind_of(own.st_mode);
    return true;
}

#endif

// The target being written: a temporary file that takes the target's place
// once complete, or the target itself when it is written in place.
struct OutputFile {
    int fd = -1;
    char *temporary = nullptr;  // null when the target is written in place
    char *replaced = nullptr;   // the regular file a link names, or null for the target itself
    bool unnamed = false;       // an unnamed file that gets its name once complete
    bool failed = false;
};

#ifdef __linux__

// The folder part of `path` with its final '/' ("./" for a bare name), as a
// new malloc'd string.
char *folder_of(const char *path) {
    std::size_t length = folder_length(path);
    if (!length) path = "./", length = 2;
    char *folder = static_cast<char *>(std::malloc(length + 1));
    if (!folder) return nullptr;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return folder;
}

// An unnamed file in the folder of `file`, where the file system makes
// them: it has a name only once complete, so a run killed while it writes
// leaves nothing behind. 1, or 0 where there is none (the named temporary
// file is then used, and names whatever fails).
int open_unnamed(const char *file, OutputFile *out) {
    char *folder = folder_of(file);
    if (!folder) return 0;
    out->fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::free(folder);
    if (out->fd < 0) return 0;
    out->unnamed = true;
    match_permissions(out->fd, file);
    return 1;
}

// Gives the open unnamed file the name `name`; fails, with EEXIST among the
// reasons, where the name is taken. Naming the descriptor itself needs a
// privilege; its entry under /proc needs none.
bool link_unnamed(int fd, const char *name) {
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    char own[40];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, own, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// The signals that stop a program from its terminal or its session wait
// while this thread names the complete unnamed file and puts it in place,
// and come once that is done: a stop there leaves no temporary name behind.
// (In a batch, a signal that another thread receives still stops at once.)
sigset_t hold_stops() {
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    return before;
}

// Gives the complete unnamed file a new temporary name beside `file`, which
// then takes the target's place as any temporary file does. False where it
// cannot be named here at all.
bool name_unnamed(OutputFile *out, const char *file) {
    return claim_temporary_name(file, &out->temporary, [&](const char *name) { return link_unnamed(out->fd, name); });
}

#endif

// A device, pipe or socket that exists is opened as it is: no temporary
// file, nothing replaced, nothing cut (a pipe or a terminal has nothing to).
int open_special(const char *path, OutputFile *out, WriteNote *note) {
#ifdef _WIN32
    out->fd = _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
#else
    out->fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (out->fd >= 0 && (fstat(out->fd, &info) != 0 || S_ISREG(info.st_mode))) {
        // A regular file took its place meanwhile: never written in place.
        close(out->fd);
        out->fd = -1;
        errno = EBUSY;
    }
#endif
    if (out->fd < 0) {
        fail(note, errno);
        return 0;
    }
    return 1;
}

// One of this process's open descriptors, taken as it stands: the copy goes
// where it points, at its position (at the end of a file opened to append).
// A descriptor that is not open for writing fails here or at the write.
int open_descriptor(int descriptor, OutputFile *out, WriteNote *note) {
#ifdef _WIN32
    out->fd = _dup(descriptor);
#else
    out->fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
#endif
    if (out->fd >= 0) return 1;
    fail(note, errno);
    return 0;
}

// A new temporary file in the folder of `file`.
int open_temporary(const char *file, OutputFile *out, WriteNote *note) {
    auto open_it = [&](const char *name) { return (out->fd = open_exclusive(name)) >= 0; };
    if (!claim_temporary_name(file, &out->temporary, open_it)) {
        fail(note, errno);
        return 0;
    }
    match_permissions(out->fd, file);
    return 1;
}

// Makes ready the target `path`: a new temporary file beside the file it
// names, or the target itself where it is written in place. 1, or 0 with
// note->error.
int open_output(const char *path, bool replace_existing, bool named, OutputFile *out, WriteNote *note) {
    *out = OutputFile{};
    Target target;
    if (!resolve_target(path, &target, note)) return 0;
    switch (target.kind) {
        case TargetKind::Folder:
            fail(note, EISDIR);
            return 0;
        case TargetKind::Special:
            return replace_existing ? open_special(path, out, note) : refuse_existing(note);
        case TargetKind::Descriptor:
            return replace_existing ? open_descriptor(target.descriptor, out, note) : refuse_existing(note);
        case TargetKind::New:
        case TargetKind::Regular: break;
    }
    out->replaced = target.file;
    const char *file = target.file ? target.file : path;
#ifdef __linux__
    if (!named && open_unnamed(file, out)) return 1;
#else
    (void)named;
#endif
    if (open_temporary(file, out, note)) return 1;
    std::free(out->replaced);
    *out = OutputFile{};
    return 0;
}

// Writes the text; a failure is noted and marks the file failed.
void write_output(OutputFile *out, const char *data, std::size_t length, WriteNote *note) {
    std::uint64_t written = 0;
    const bool ok = write_all(out->fd, data, length, &written);
    if (note) note->written += written;
    if (ok) return;
    fail(note, errno);
    out->failed = true;
}

// Closes the file and, when every write succeeded, puts a temporary file in
// place of the target (1), else removes it (0); -1 when a complete unnamed
// file could not be given a name, and the text must be written again to a
// named one. A target written in place has received whatever was written
// before a failure.
int finish_output(OutputFile *out, const char *path, bool replace_existing, WriteNote *note) {
    bool ok = !out->failed;
    const char *file = out->replaced ? out->replaced : path;
#ifdef __linux__
    const bool held = out->unnamed;
    sigset_t before;
    if (held) before = hold_stops();
    // A new target takes the complete unnamed file's name at once, so no
    // temporary name is ever left to an interruption; only a target that
    // exists is replaced through one.
    bool named = out->unnamed && ok && link_unnamed(out->fd, file);
    if (out->unnamed && ok && !named && errno == EEXIST && !replace_existing) ok = refuse_existing(note);
    const bool unnamed_left = out->unnamed && ok && !named && !name_unnamed(out, file);
#else
    const bool unnamed_left = false;
#endif
#ifdef _WIN32
    if (_close(out->fd) != 0 && ok) ok = false, fail(note, errno);
#else
    if (close(out->fd) != 0 && ok) ok = false, fail(note, errno);
#endif
    if (out->temporary) {
        if (ok) ok = put_in_place(out->temporary, file, replace_existing, note);
        if (!ok) remove_file(out->temporary);
    }
    std::free(out->temporary);
    std::free(out->replaced);
    *out = OutputFile{};
#ifdef __linux__
    if (held) pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
    return unnamed_left ? -1 : ok ? 1 : 0;
}

}  // namespace

#ifdef _WIN32
bool in_device_space(const char *path) {
    if (!(is_separator(path[0]) && is_separator(path[1]) && path[2] == '.' && is_separator(path[3]))) return false;
    const bool drive = std::isalpha(static_cast<unsigned char>(path[4])) && path[5] == ':' &&
                       (path[6] == '\0' || is_separator(path[6]));
    return !drive;
}
#endif

int store_file(const char *path, const char *data, std::size_t length, bool replace_existing, WriteNote *note) {
    if (!path || !*path || (!data && length)) return 0;
    int stored = -1;
    for (bool named = false; stored < 0; named = true) {
        OutputFile out;
        // The unnamed file's bytes are gone, and so is whatever failed with it.
        if (named && note) note->written = 0, note->error = 0;
        if (!open_output(path, replace_existing, named, &out, note)) return 0;
        write_output(&out, data, length, note);
        stored = finish_output(&out, path, replace_existing, note);
    }
    return stored;
}

}  // namespace sintesi
