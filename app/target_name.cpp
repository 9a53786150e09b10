#include "app/target_name.h"

#include <cstdlib>
#include <cstring>

namespace sintesi {

char *derive_target_name(const char *source_path) {
    if (!source_path) return nullptr;
    static constexpr char suffix[] = " (sintesi).svg";  // 14 characters
    const std::size_t length = std::strlen(source_path);
    // The file name starts after the last folder separator of either kind;
    // a "." in a folder name never counts.
    std::size_t name = length;
    while (name > 0 && source_path[name - 1] != '/' && source_path[name - 1] != '\\') --name;
    std::size_t cut = length;
    for (std::size_t i = length; i > name; --i)
        if (source_path[i - 1] == '.') {
            cut = i - 1;
            break;
        }
    char *proposal = static_cast<char *>(std::malloc(cut + sizeof suffix));
    if (!proposal) return nullptr;
    std::memcpy(proposal, source_path, cut);
    std::memcpy(proposal + cut, suffix, sizeof suffix);
    return proposal;
}

const char *file_name_of(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (is_path_separator(*p) && p[1]) name = p + 1;
    return name;
}

}  // namespace sintesi
