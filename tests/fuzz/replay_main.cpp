// Runs the fuzz target over files, for builds without libFuzzer: the seed
// corpus and the regression cases are replayed in every test run (and under
// the sanitizers in the sanitizer build).
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

static bool replay(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 14];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char **argv) {
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (DIR *d = opendir(arg.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' && replay(arg + "/" + e->d_name)) ++inputs;
            closedir(d);
        } else if (replay(arg)) {
            ++inputs;
        } else {
            std::fprintf(stderr, "cannot read %s\n", arg.c_str());
            return 1;
        }
    }
    if (!inputs) {
        std::fprintf(stderr, "no inputs replayed\n");
        return 1;
    }
    std::printf("inputs replayed: %d\n", inputs);
    return 0;
}
