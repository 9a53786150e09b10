#pragma once

namespace sintesi {

// The proposed name of the compact copy: the source path cut at the last "."
// of its file name, followed by " (sintesi).svg"; without any "." in the file
// name, the whole path followed by the same. A new malloc'd string the caller
// frees, or null (no path, no memory).
char *derive_target_name(const char *source_path);

// Whether a character separates the folders of a path on this platform
// ('/'; on Windows also '\\' and the ':' of a drive).
inline bool is_path_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// The file name of a path: what follows its last separator. A separator
// that ends the path does not count, so that a name is never empty: "a/b/"
// gives "b/".
const char *file_name_of(const char *path);

}  // namespace sintesi
