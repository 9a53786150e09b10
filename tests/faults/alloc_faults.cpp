// Allocation failures: the conversion of a small page is run once for every
// k, with the k-th allocation made during it failing, until a run completes
// without reaching k. Each run must end as the desktop flow promises:
//   - an allocation of acquire_tags fails: "Acquisizione tags svg fallita.",
//     the existing target unchanged (or, for a block the reading can do
//     without, the very same copy);
//   - an allocation of the writer fails: "Scrittura versione sintetica
//     fallita.", the existing target unchanged byte for byte;
//   - the scratch of a group statistic fails: the conversion still
//     succeeds, that group value stays empty and every element line keeps
//     its own, so the copy draws every element as the copy of a run without
//     failures does (a table the writer can do without: the same copy);
// and in every case every block taken during the run is freed again and no
// temporary file is left beside the target.
//
// malloc, calloc, realloc and free of this program are replaced by counting
// versions that call glibc's own; they only count and fail while armed.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acquire/tag_parser.h"
#include "acquire/tag_records.h"
#include "compact/document.h"

#include "libc_alloc.h"
#include "tests/temp_folder.h"

namespace {

// ---- the counting allocator ----

enum Phase : int { Idle = 0, Acquire = 1, Write = 2, Release = 3 };

struct Counter {
    bool armed = false;
    long count = 0;     // allocations seen while armed
    long fail_at = -1;  // 1-based index of the allocation to fail, -1 none
    int phase = Idle;
    // The failed allocation, when one was failed.
    bool failed = false;
    int failed_phase = Idle;
    void *failed_caller = nullptr;
    // Blocks taken while armed and not yet freed (open addressing).
    static constexpr std::size_t slots = 1 << 16;
    void *live[slots];
    long outstanding = 0;
};
Counter counter;

std::size_t slot_of(void *p) { return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 48; }

void track(void *p) {
    if (!p) return;
    for (std::size_t i = slot_of(p);; i = (i + 1) & (Counter::slots - 1))
        if (!counter.live[i] || counter.live[i] == reinterpret_cast<void *>(1)) {
            counter.live[i] = p;
            ++counter.outstanding;
            return;
        }
}

void untrack(void *p) {
    if (!p || !counter.outstanding) return;
    for (std::size_t i = slot_of(p); counter.live[i]; i = (i + 1) & (Counter::slots - 1))
        if (counter.live[i] == p) {
            counter.live[i] = reinterpret_cast<void *>(1);  // tombstone
            --counter.outstanding;
            return;
        }
}

// Whether the allocation now being made is the one to fail.
bool take(void *caller) {
    if (!counter.armed) return false;
    if (++counter.count != counter.fail_at) return false;
    counter.failed = true;
    counter.failed_phase = counter.phase;
    counter.failed_caller = caller;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" void *malloc(std::size_t n) {
    if (take(__builtin_return_address(0))) return nullptr;
    void *p = __libc_malloc(n);
    if (counter.armed) track(p);
    return p;
}

extern "C" void *calloc(std::size_t n, std::size_t size) {
    if (take(__builtin_return_address(0))) return nullptr;
    void *p = __libc_calloc(n, size);
    if (counter.armed) track(p);
    return p;
}

extern "C" void *realloc(void *old, std::size_t n) {
    if (take(__builtin_return_address(0))) return nullptr;
    void *p = __libc_realloc(old, n);
    if (p || n == 0) untrack(old);
    if (counter.armed) track(p);
    return p;
}

extern "C" void free(void *p) {
    untrack(p);
    __libc_free(p);
}

namespace {

// ---- files ----

std::string read_file(const std::string &path, bool *exists = nullptr) {
    std::string text;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (exists) *exists = f != nullptr;
    if (!f) return text;
    char buffer[1 << 14];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

void write_file(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::vector<std::string> folder_entries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// ---- what a copy draws ----

// Every element of a compact copy with the style it is drawn with: the
// group's values, overridden by the element's own, colours written out in
// full lowercase and widths as numbers; the definitions block verbatim.
std::string split_value(const std::string &line, std::size_t at, std::size_t *end) {
    std::size_t close = line.find('"', at);
    *end = close == std::string::npos ? line.size() : close + 1;
    return line.substr(at, close - at);
}

std::map<std::string, std::string> attributes_of(const std::string &line) {
    std::map<std::string, std::string> out;
    for (std::size_t p = line.find(' '); p != std::string::npos && p < line.size();) {
        std::size_t eq = line.find("=\"", p);
        if (eq == std::string::npos) break;
        std::string name = line.substr(p + 1, eq - p - 1);
        std::size_t end;
        out[name] = split_value(line, eq + 2, &end);
        p = line.find(' ', end);
        while (p != std::string::npos && p + 1 < line.size() && line[p + 1] == ' ') ++p;
    }
    return out;
}

std::string full_colour(std::string c) {
    for (char &ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c.size() == 4 && c[0] == '#') c = std::string("#") + c[1] + c[1] + c[2] + c[2] + c[3] + c[3];
    return c;
}

std::string drawn_elements(const std::string &copy) {
    static const char *style[] = {"stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "fill",
                                  "fill-rule"};
    std::string out;
    std::map<std::string, std::string> group;
    bool in_defs = false;
    for (std::size_t at = 0; at < copy.size();) {
        std::size_t nl = copy.find('\n', at);
        if (nl == std::string::npos) nl = copy.size();
        std::string line = copy.substr(at, nl - at);
        at = nl + 1;
        if (line == "<defs>") in_defs = true;
        if (in_defs) {
            out += line + "\n";
            if (line == "</defs>") in_defs = false;
            continue;
        }
        if (line.rfind("<g", 0) == 0) {
            group = attributes_of(line.substr(0, line.size() - 1));
            continue;
        }
        if (line.rfind("<polyline ", 0) && line.rfind("<path ", 0) && line.rfind("<use ", 0)) continue;
        std::map<std::string, std::string> own = attributes_of(line);
        std::map<std::string, std::string> drawn = own;
        for (const char *name : style) {
            auto g = group.find(name);
            if (!own.count(name) && g != group.end()) drawn[name] = g->second;
        }
        out += line.substr(0, line.find(' '));
        for (auto &[name, value] : drawn) {
            std::string v = value;
            if (name == "fill" || name == "stroke") v = full_colour(v);
            if (name == "stroke-width") {
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "%.9g", std::strtod(v.c_str(), nullptr));
                v = buffer;
            }
            out += " " + name + "=" + v;
        }
        out += "\n";
    }
    return out;
}

// ---- one run of the desktop flow ----

const char *const acquire_failed = "Acquisizione tags svg fallita.";
const char *const write_failed = "Scrittura versione sintetica fallita.";

struct Run {
    const char *message = nullptr;  // the notice shown, null on success
    long allocations = 0;
    long outstanding = 0;
    bool failed = false;  // the k-th allocation was reached and failed
    int failed_phase = Idle;
    void *failed_caller = nullptr;
};

Run convert(const std::string &source, const std::string &target, long fail_at) {
    counter.count = 0;
    counter.fail_at = fail_at;
    counter.failed = false;
    counter.failed_caller = nullptr;
    counter.outstanding = 0;
    std::memset(counter.live, 0, sizeof counter.live);
    Run run;
    sintesi::TagSet tags{};
    counter.armed = true;
    counter.phase = Acquire;
    if (!sintesi::acquire_tags(source.c_str(), &tags)) {
        run.message = acquire_failed;
    } else {
        counter.phase = Write;
        if (!sintesi::write_compact_document(target.c_str(), &tags)) run.message = write_failed;
    }
    counter.phase = Release;
    sintesi::release_tags(&tags);
    counter.armed = false;
    counter.phase = Idle;
    run.allocations = counter.count;
    run.outstanding = counter.outstanding;
    run.failed = counter.failed;
    run.failed_phase = counter.failed_phase;
    run.failed_caller = counter.failed_caller;
    return run;
}

// Whether a caller address lies in this program (the engine is linked into
// it statically) rather than in a shared library such as the C library.
bool in_program(void *caller) {
    Dl_info info{};
    static void *self = reinterpret_cast<void *>(&convert);
    Dl_info mine{};
    if (!dladdr(caller, &info) || !dladdr(self, &mine)) return false;
    return info.dli_fbase == mine.dli_fbase;
}

}  // namespace

int main(int argc, char **argv) {
    // Used by the companion's allocation test: whether two copies draw the same.
    if (argc == 4 && std::strcmp(argv[1], "--same-drawing") == 0)
        return drawn_elements(read_file(argv[2])) == drawn_elements(read_file(argv[3])) ? 0 : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PAGE\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1];
    // Made before any allocation is failed, removed after the last.
    const sintesi_test::TempFolder own("alloc-faults");
    if (own.path.empty()) {
        std::fprintf(stderr, "FAIL: no temporary folder\n");
        return 1;
    }
    const std::string folder = own.path.string();
    const std::string target = folder + "/copia.svg";
    const std::string prior = "<svg>una copia precedente, da lasciare intatta</svg>\n";

    // A run without failures: what every successful run must draw.
    std::remove(target.c_str());
    Run clean = convert(source, target, -1);
    if (clean.message || clean.outstanding) {
        std::fprintf(stderr, "FAIL: the conversion without failures %s (%ld blocks not freed)\n",
                     clean.message ? clean.message : "succeeded", clean.outstanding);
        return 1;
    }
    const std::string reference = read_file(target);
    const std::string reference_drawn = drawn_elements(reference);

    int failures = 0;
    auto fail = [&](long k, const char *what, const Run &run) {
        ++failures;
        Dl_info info{};
        dladdr(run.failed_caller, &info);
        std::fprintf(stderr, "FAIL k=%ld (phase %d, caller %p in %s): %s\n", k, run.failed_phase,
                     run.failed_caller, info.dli_fname ? info.dli_fname : "?", what);
    };

    struct Site {
        int phase;
        bool program;
        std::set<std::string> outcomes;
        long runs = 0;
    };
    std::map<void *, Site> sites;
    long k = 1;
    for (;; ++k) {
        write_file(target, prior);
        Run run = convert(source, target, k);
        if (!run.failed) break;  // fewer than k allocations: every one was failed once
        bool exists = false;
        const std::string after = read_file(target, &exists);
        const bool program = in_program(run.failed_caller);
        std::string outcome;
        if (run.message == acquire_failed) outcome = "acquire fails";
        else if (run.message == write_failed) outcome = "write fails";
        else if (after == reference) outcome = "same copy";
        else outcome = "same drawing, other text";
        Site &site = sites[run.failed_caller];
        site.phase = run.failed_phase;
        site.program = program;
        site.outcomes.insert(outcome);
        ++site.runs;

        if (run.outstanding) fail(k, (std::to_string(run.outstanding) + " blocks not freed").c_str(), run);
        for (const std::string &name : folder_entries(folder))
            if (name != "copia.svg") fail(k, ("left behind: " + name).c_str(), run);
        if (run.failed_phase == Acquire) {
            // Without the block acquiring fails, or it does without (a sort
            // in place, the C library's stream buffer) and the copy is the
            // same: reading a page leaves no choice that could change it.
            if (run.message == write_failed) fail(k, "an allocation of acquire_tags failed the write", run);
            if (!run.message && after != reference) fail(k, "acquired without a block, the copy changed", run);
        } else if (run.failed_phase == Write) {
            if (run.message == acquire_failed) fail(k, "a writer allocation failed the acquisition", run);
        } else {
            fail(k, "an allocation was made while the tags were released", run);
        }
        if (run.message == acquire_failed || run.message == write_failed) {
            if (!exists || after != prior) fail(k, "the existing target was changed by a failed run", run);
        } else if (drawn_elements(after) != reference_drawn) {
            fail(k, "the run succeeded but its copy draws differently", run);
            std::fprintf(stderr, "--- copy of the failing run:\n%s--- copy without failures:\n%s", after.c_str(),
                         reference.c_str());
        }
    }
    std::remove(target.c_str());

    std::printf("allocation failure runs: %ld (every allocation of a %ld-allocation conversion failed once)\n",
                k - 1, clean.allocations);
    std::printf("allocation sites exercised: %zu\n", sites.size());
    // Names of the program's sites from its symbol table, where binutils'
    // addr2line is at hand.
    std::map<void *, std::string> names;
    {
        std::string command = "addr2line -f -C -e /proc/" + std::to_string(getpid()) + "/exe";
        std::vector<void *> asked;
        for (const auto &[caller, site] : sites)
            if (site.program) {
                Dl_info info{};
                dladdr(caller, &info);
                char offset[32];
                std::snprintf(offset, sizeof offset, " 0x%lx",
                              static_cast<unsigned long>(static_cast<char *>(caller) - static_cast<char *>(info.dli_fbase)));
                command += offset;
                asked.push_back(caller);
            }
        command += " 2>/dev/null";
        if (std::FILE *p = asked.empty() ? nullptr : popen(command.c_str(), "r")) {
            char line[4096];
            for (std::size_t i = 0; i < asked.size() && std::fgets(line, sizeof line, p); ++i) {
                std::string name = line;
                for (const char *noise : {"(anonymous namespace)::", "sintesi::"})
                    for (std::size_t at; (at = name.find(noise)) != std::string::npos;) name.erase(at, std::strlen(noise));
                name = name.substr(0, name.find_first_of("(<\n"));
                if (name.rfind("bool ", 0) == 0) name = name.substr(5);
                names[asked[i]] = name;
                if (!std::fgets(line, sizeof line, p)) break;  // the file:line line
            }
            pclose(p);
        }
    }
    const char *phase_name[] = {"idle", "acquire", "write", "release"};
    for (const auto &[caller, site] : sites) {
        Dl_info info{};
        dladdr(caller, &info);
        std::string outcomes;
        for (const std::string &o : site.outcomes) outcomes += (outcomes.empty() ? "" : ", ") + o;
        std::string where = site.program ? (names.count(caller) && names[caller] != "??" ? names[caller] : "program")
                                         : (info.dli_fname ? info.dli_fname : "?");
        std::printf("  site %-8s %-32s +0x%-6lx runs %ld: %s\n", phase_name[site.phase], where.c_str(),
                    static_cast<unsigned long>(static_cast<char *>(caller) - static_cast<char *>(info.dli_fbase)),
                    site.runs, outcomes.c_str());
    }
    if (failures) {
        std::fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    return 0;
}
