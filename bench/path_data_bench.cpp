// The shortest exact path data, measured: over real pages (a folder of SVG
// files, by default ../shared/corpus) and generated pages, the bytes of all
// d texts before and after, what each form saves (the total with that form
// turned off), how many texts were kept as they stand, and the time per MB
// of rewriting against copying the same texts.
//
//   sintesi_path_bench [FOLDER]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compact/path_data.h"
#include "tools/page_generator.h"

namespace {

using namespace sintesi;

// `d` is a view into the text of the Page that holds it, so the entry is valid only while that
// text is neither changed nor moved.
struct PathText {
    std::string_view d;
    bool stroked = false;
};

// Owns the bytes that its `paths` view. Moving a page can move a short text along with it, so the
// paths are collected only once the vector of pages has stopped growing.
struct Page {
    std::string name;
    std::string text;
    std::vector<PathText> paths;
};

// The value of attribute `name` on one element line, if there.
bool attribute(std::string_view line, std::string_view name, std::string_view *value) {
    std::size_t at = 0;
    // The search starts at index 1, so line[at - 1] is always inside the line. A match counts only
    // after a space and before `="`: in `<path id="a" d="M0 0"/>` the d of id is passed over, and
    // stroke-width never answers for stroke.
    do at = line.find(name, at + 1);
    while (at != line.npos && !(line[at - 1] == ' ' && line.substr(at + name.size()).starts_with("=\"")));
    if (at == line.npos) return false;
    // Skips the name and the two characters `="`: with d at index 6 the value starts at 9 and runs
    // to the next double quote.
    std::size_t from = at + name.size() + 2, to = line.find('"', from);
    if (to == line.npos) return false;
    *value = line.substr(from, to - from);
    return true;
}

// A path is stroked unless its stroke is absent or none (the pages carry
// their style on each element; a style attribute counts as stroked).
void collect_paths(Page *page) {
    std::string_view text = page->text;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a line feed ends at the text's end; `at` then becomes size + 1,
        // which stops the loop.
        if (end == text.npos) end = text.size();
        std::string_view line = text.substr(at, end - at), d, stroke, style;
        if (line.starts_with("<path ") && attribute(line, "d", &d)) {
            // The style test looks for the bare word, so even "stroke:none" in a style attribute
            // counts as stroked.
            bool stroked = (attribute(line, "stroke", &stroke) && stroke != "none") ||
                           (attribute(line, "style", &style) && style.find("stroke") != style.npos);
            page->paths.push_back({d, stroked});
        }
        at = end + 1;
    }
}

// Sums over the texts of one page, or of all pages in main's total; `kept` counts the texts that
// were not rewritten.
struct Sizes {
    std::size_t before = 0, after = 0, kept = 0, paths = 0;
};

// Rewrites each path of a page into one buffer. `out` and `work` come from the caller so that
// repeated, timed runs can reuse them.
Sizes rewrite_all(const Page &page, const PathForms &forms, std::string *out, PathWork *work) {
    Sizes s;
    out->clear();
    for (const PathText &p : page.paths) {
        PathRewrite r = append_shortest_path(p.d, p.stroked, out, work, forms);
        s.before += p.d.size();
        s.after += r.length;
        s.kept += !r.rewritten;
        ++s.paths;
    }
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Best of five timed batches, each repeating `work` for about 0.1 s.
template <typename F> double best_seconds_per_run(F &&work) {
    double best = 1e30;
    for (int batch = 0; batch < 5; ++batch) {
        int runs = 0;
        auto t = std::chrono::steady_clock::now();
        // The work runs at least once before the clock is checked, so `runs` is never 0. Work of
        // 30 ms runs four times, the first total past 0.1 s being 120 ms.
        do work(), ++runs;
        while (seconds_since(t) < 0.1);
        // The minimum is kept because other load on the machine can only lengthen a batch.
        best = std::min(best, seconds_since(t) / runs);
    }
    return best;
}

std::vector<Page> load_pages(const std::filesystem::path &folder) {
    std::vector<Page> pages;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error code given, a folder that cannot be opened yields an empty range instead of
    // an exception, and the run goes on with generated pages.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".svg") files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the rows in the same order from run to run.
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        pages.push_back({f.stem().string(), text.str(), {}});
    }
    if (files.empty()) std::printf("no real pages in %s: only generated pages are measured\n", folder.c_str());
    return pages;
}

void add_generated(std::vector<Page> *pages) {
    struct Kind {
        const char *name;
        PageOptions options;
    };
    PageOptions all;
    all.background = all.colours = all.fill_none = all.dashes = all.missing = all.unclassed = true;
    PageOptions unshared = all;
    unshared.distinct = 100000;
    unshared.records = 3000;
    PageOptions plain;
    const Kind kinds[] = {{"gen-plain", plain}, {"gen-all", all}, {"gen-unshared", unshared}};
    for (const Kind &k : kinds) {
        char *data = nullptr;
        std::size_t size = 0;
        if (!generate_page_in_memory(k.options, &data, &size)) std::abort();
        // The string takes its own copy, so the generator's malloc'd block can be freed at once.
        pages->push_back({k.name, std::string(data, size), {}});
        std::free(data);
    }
}

void print_forms(const std::vector<Page> &pages, PathWork *work) {
    struct Off {
        const char *name;
        // A pointer to member lets one loop switch any of the flags by table row.
        bool PathForms::*field;
    };
    const Off offs[] = {
        {"relative forms", &PathForms::relative},
        {"H / V", &PathForms::lines_hv},
        {"S / T", &PathForms::reflections},
        {"implied letters", &PathForms::implied_letters},
        {"tight separators", &PathForms::tight_separators},
        {"exponents", &PathForms::exponents},
        {"lines before z", &PathForms::lines_before_close},
        {"lines closed by the fill", &PathForms::lines_closed_by_fill},
    };
    std::string out;
    std::size_t before = 0, all_on = 0;
    for (const Page &p : pages) {
        Sizes s = rewrite_all(p, PathForms{}, &out, work);
        before += s.before;
        all_on += s.after;
    }
    std::printf("\nwhat each form saves, over all pages (d bytes %zu, rewritten %zu):\n", before, all_on);
    for (const Off &o : offs) {
        // Starts again from the defaults on each pass, so exactly one listed form is off. Forms
        // can overlap in what they save, so the rows need not add up to the total saving.
        PathForms forms;
        forms.*o.field = false;
        std::size_t after = 0;
        for (const Page &p : pages) after += rewrite_all(p, forms, &out, work).after;
        // The unsigned difference is cast to a signed type so that a form that costs bytes prints
        // as negative: 990 against 1000 gives -10.
        std::printf("  %-26s %9zd bytes (%5.2f%% of the source's d bytes)\n", o.name,
                    static_cast<std::ptrdiff_t>(after - all_on), 100.0 * (double(after) - double(all_on)) / double(before));
    }
    PathForms none;
    // Only flags listed in `offs` are cleared; a form added to PathForms needs a row there to
    // count in this total.
    for (const Off &o : offs) none.*o.field = false;
    std::size_t plain = 0;
    for (const Page &p : pages) plain += rewrite_all(p, none, &out, work).after;
    std::printf("  all of them off (shortest numbers, every letter, a space between numbers): %.4f of the source\n",
                double(plain) / double(before));
}

}  // namespace

int main(int argc, char **argv) {
    std::filesystem::path folder = argc > 1 ? argv[1] : "../shared/corpus";
    std::vector<Page> pages = load_pages(folder);
    add_generated(&pages);
    // Must follow add_generated: push_back may reallocate the vector and move the texts that the
    // views point into.
    for (Page &p : pages) collect_paths(&p);

    PathWork work;
    std::string out;
    std::printf("%-46s %6s %10s %10s %7s %5s %9s %9s %6s\n", "page", "paths", "d before", "d after", "ratio",
                "kept", "MB/s", "copy MB/s", "x copy");
    Sizes total;
    double rewrite_time = 0, copy_time = 0;
    for (const Page &p : pages) {
        // This untimed pass gives the sizes and also lets `out` grow before the timing starts.
        Sizes s = rewrite_all(p, PathForms{}, &out, &work);
        double t = best_seconds_per_run([&] { rewrite_all(p, PathForms{}, &out, &work); });
        std::string copy;
        // Reserved up front so that the copy baseline never pays for a reallocation.
        copy.reserve(s.before);
        double c = best_seconds_per_run([&] {
            copy.clear();
            for (const PathText &x : p.paths) copy.append(x.d);
        });
        // Both speeds are per million source bytes, before rewriting; the last column, t / c, is
        // how many times longer rewriting takes than copying.
        double mb = double(s.before) / 1e6;
        std::printf("%-46s %6zu %10zu %10zu %7.4f %5zu %9.1f %9.1f %6.1f\n", p.name.c_str(), s.paths, s.before,
                    s.after, double(s.after) / double(s.before), s.kept, mb / t, mb / c, t / c);
        total.before += s.before, total.after += s.after, total.kept += s.kept, total.paths += s.paths;
        // Times are summed, so the last row weighs pages by their bytes: 1 MB at 100 MB/s and 1 MB
        // at 33.3 MB/s take 0.04 s together, giving 50 MB/s and not the mean of the two speeds.
        rewrite_time += t, copy_time += c;
    }
    double mb = double(total.before) / 1e6;
    std::printf("%-46s %6zu %10zu %10zu %7.4f %5zu %9.1f %9.1f %6.1f\n", "all pages", total.paths, total.before,
                total.after, double(total.after) / double(total.before), total.kept, mb / rewrite_time,
                mb / copy_time, rewrite_time / copy_time);
    print_forms(pages, &work);
    return 0;
}
