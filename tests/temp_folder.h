// A folder of a test's own under the system's temporary folder (TMPDIR on
// POSIX, the user's temporary folder on Windows), named
// "sintesi-LABEL-PID-N": the label says which test made it, the process id
// keeps two runs of the suites at once apart, and N is the first number for
// which no such folder exists yet, so that a folder left behind by a killed
// run (whose process id came round again) is never taken over. The folder is
// removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace sintesi_test {

inline long process_id() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// Makes a new folder for `label` (any text: characters other than letters,
// digits, '.', '_' and '-' become '-'); an empty path when none could be made.
inline std::filesystem::path make_temp_folder(std::string_view label) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::string name = "sintesi-";
    for (char c : label) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        name += plain ? c : '-';
    }
    name += '-';
    name += std::to_string(process_id());
    name += '-';
    for (int n = 0; n < 1000; ++n) {
        std::string numbered = name;
        numbered += std::to_string(n);
        std::filesystem::path candidate = base / numbered;
        // create_directory is false, without an error, when the name exists.
        if (std::filesystem::create_directory(candidate, error)) return candidate;
        if (error) return {};
    }
    return {};
}

// Removes `folder` and all it holds, first giving its owner back every
// permission on the folders inside that a test took away.
inline void remove_temp_folder(const std::filesystem::path &folder) {
    namespace fs = std::filesystem;
    if (folder.empty()) return;
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    // Each folder is opened only after its entry was seen, so a folder made
    // unreadable is mended before it is entered.
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->is_symlink(ignored) && it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder, ignored);
}

struct TempFolder {
    std::filesystem::path path;  // empty when no folder could be made

    explicit TempFolder(std::string_view label) : path(make_temp_folder(label)) {}
    ~TempFolder() { remove_temp_folder(path); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    std::filesystem::path operator/(std::string_view name) const { return path / name; }
};

// The bytes of the file at `path`, as they stand (empty when it cannot be
// read): what a test checks of the files it made in its folder.
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sintesi_test
