// Engine benchmarks on generated pages, all in memory: reading a page into
// tags, composing its compact text, and numbering shared outlines with 100k
// and 1M distinct outlines, and with outlines chosen so that their hashes
// share their low bits. Prints the 1M / 100k cost ratios and the chosen /
// plain ratio at the end.
//
// Page size for the reading and composing benchmarks: SINTESI_BENCH_MB
// (default 100).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acquire/tag_parser.h"
#include "acquire/tag_records.h"
#include "compact/document.h"
#include "compact/shared_defs.h"
#include "tools/page_generator.h"

namespace {

struct Page {
    char *data = nullptr;
    std::size_t size = 0;
    sintesi::PageStats stats;
};

std::uint64_t page_megabytes() {
    const char *v = std::getenv("SINTESI_BENCH_MB");
    if (v == nullptr || *v == '\0') return 100;
    std::uint64_t mb = std::strtoull(v, nullptr, 10);
    return mb > 0 ? mb : 100;
}

// A typical page: background, colours, dashes, the usual dozen outlines.
const Page &typical_page() {
    static Page page;
    if (page.data == nullptr) {
        sintesi::PageOptions o;
        o.bytes = page_megabytes() * 1000000;
        o.background = o.colours = o.dashes = o.unclassed = true;
        if (!sintesi::generate_page_in_memory(o, &page.data, &page.size, &page.stats)) std::abort();
    }
    return page;
}

// A page on which about `distinct` shareable paths each draw their own outline.
Page make_distinct_page(std::uint64_t distinct) {
    sintesi::PageOptions o;
    o.distinct = distinct;
    o.records = distinct * 2 + distinct / 10;
    Page page;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::free(page.data);
        if (!sintesi::generate_page_in_memory(o, &page.data, &page.size, &page.stats)) std::abort();
        std::uint64_t got = page.stats.shareable;
        if (got >= distinct && got < distinct + distinct / 50) break;
        o.records = static_cast<std::uint64_t>(static_cast<double>(o.records) * (static_cast<double>(distinct) + distinct / 100.0) /
                                               static_cast<double>(got > 0 ? got : 1));
    }
    return page;
}

const Page &distinct_page(std::uint64_t distinct) {
    static std::map<std::uint64_t, Page> pages;
    auto it = pages.find(distinct);
    if (it == pages.end()) it = pages.emplace(distinct, make_distinct_page(distinct)).first;
    return it->second;
}

// How the outlines of a page of distinct outlines are chosen.
enum class Chosen { Plain, LowBits, WholeHash };

// A page of `n` distinct Note outlines: any (Plain); only those whose hashes
// fall in the first 64th of a table of twice their number, where a table
// that takes its slots from the low bits of the hash would put them all in
// one run (LowBits); outlines that share one whole hash (WholeHash).
Page chosen_outline_page(std::uint32_t n, Chosen chosen) {
    std::uint64_t slots = 16;
    while (slots < 2ull * n) slots *= 2;
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
    const std::vector<std::string> colliding =
        chosen == Chosen::WholeHash ? sintesi::outlines_with_one_hash(n) : std::vector<std::string>{};
    char d[64];
    for (std::uint32_t i = 0, found = 0; found < n; ++i) {
        std::string outline = colliding.empty() ? "" : colliding[i];
        if (colliding.empty()) {
            const int len = std::snprintf(d, sizeof d, "M%u,%u L%u,7", i % 1000, i / 1000, i % 7);
            outline.assign(d, static_cast<std::size_t>(len));
        }
        if (chosen == Chosen::LowBits && (sintesi::outline_hash(outline.data(), outline.size()) & (slots - 1)) >= slots / 64)
            continue;
        text += "<path class=\"Note\" d=\"" + outline + "\"/>\n";
        ++found;
    }
    text += "</svg>\n";
    Page page;
    page.size = text.size();
    page.data = static_cast<char *>(std::malloc(page.size));
    if (!page.data) std::abort();
    std::memcpy(page.data, text.data(), page.size);
    return page;
}

void acquire_or_die(const Page &page, sintesi::TagSet *tags) {
    if (!sintesi::acquire_tags_from_memory(page.data, page.size, tags)) {
        std::fprintf(stderr, "Acquisizione tags svg fallita.\n");
        std::abort();
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_acquire_tags_from_memory(benchmark::State &state) {
    const Page &page = typical_page();
    for (auto _ : state) {
        sintesi::TagSet tags;
        auto t0 = std::chrono::steady_clock::now();
        acquire_or_die(page, &tags);
        state.SetIterationTime(seconds_since(t0));
        state.PauseTiming();
        sintesi::release_tags(&tags);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size));
    state.counters["righe"] = static_cast<double>(page.stats.records);
    state.counters["MB"] = static_cast<double>(page.size) / 1e6;
}

void BM_compose_compact_document(benchmark::State &state) {
    const Page &page = typical_page();
    std::size_t out_size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sintesi::TagSet tags;
        acquire_or_die(page, &tags);
        sintesi::DocumentText text;
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        if (!sintesi::compose_compact_document(&tags, &text)) std::abort();
        state.SetIterationTime(seconds_since(t0));
        state.PauseTiming();
        out_size = text.length;
        sintesi::release_document(&text);
        sintesi::release_tags(&tags);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size));
    state.counters["MB_copia"] = static_cast<double>(out_size) / 1e6;
}

// Times assign_shared_ids alone on `page`; the count of outlines it found.
std::int32_t time_shared_ids(benchmark::State &state, const Page &page) {
    std::int32_t ids = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sintesi::TagSet tags;
        acquire_or_die(page, &tags);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        sintesi::SharedOutlines outlines;
        sintesi::assign_shared_ids(&tags, &outlines);
        state.SetIterationTime(seconds_since(t0));
        state.PauseTiming();
        ids = outlines.count;
        sintesi::release_shared_outlines(&outlines);
        sintesi::release_tags(&tags);
        state.ResumeTiming();
    }
    return ids;
}

void BM_assign_shared_ids(benchmark::State &state) {
    const Page &page = distinct_page(static_cast<std::uint64_t>(state.range(0)));
    state.counters["profili_distinti"] = time_shared_ids(state, page);
    state.counters["percorsi_condivisibili"] = static_cast<double>(page.stats.shareable);
}

// Numbering 80k outlines chosen to share the low bits of their hashes
// (argument 1) or their whole hash (2) against as many plain ones (0).
void BM_assign_chosen_outlines(benchmark::State &state) {
    static Page pages[3] = {chosen_outline_page(80000, Chosen::Plain), chosen_outline_page(80000, Chosen::LowBits),
                            chosen_outline_page(80000, Chosen::WholeHash)};
    time_shared_ids(state, pages[state.range(0)]);
}

// The whole conversion in memory (reading and composing) for the same pages.
void BM_conversion_distinct(benchmark::State &state) {
    const Page &page = distinct_page(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        sintesi::TagSet tags;
        acquire_or_die(page, &tags);
        sintesi::DocumentText text;
        if (!sintesi::compose_compact_document(&tags, &text)) std::abort();
        state.SetIterationTime(seconds_since(t0));
        state.PauseTiming();
        sintesi::release_document(&text);
        sintesi::release_tags(&tags);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size));
    state.counters["MB"] = static_cast<double>(page.size) / 1e6;
}

BENCHMARK(BM_acquire_tags_from_memory)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compose_compact_document)->UseManualTime()->Unit(benchmark::kMillisecond);
// The runs that give the ratios are repeated and their median taken: a
// single run of the 1M page (about one iteration) may include the first
// touch of half a gigabyte of fresh memory.
BENCHMARK(BM_assign_shared_ids)->Arg(100000)->Arg(1000000)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_conversion_distinct)->Arg(100000)->Arg(1000000)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_assign_chosen_outlines)->Arg(0)->Arg(1)->Arg(2)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps the time of each benchmark, the median of its repetitions where it
// is repeated, so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && r.iterations > 0))
                seconds[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Mean time of the run of `name` with argument `arg`, or 0.
double seconds_of(const RatioReporter &rep, const char *name, const char *arg) {
    const std::string prefix = std::string(name) + "/" + arg + "/";
    for (const auto &entry : rep.seconds)
        if (entry.first.compare(0, prefix.size(), prefix) == 0) return entry.second;
    return 0;
}

void print_ratio(const RatioReporter &rep, const char *name, const char *label) {
    double a = seconds_of(rep, name, "100000"), b = seconds_of(rep, name, "1000000");
    if (a <= 0 || b <= 0) return;
    std::printf("%-48s %6.2fx   (obiettivo: <= 11x)\n", label, b / a);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRapporto 1M / 100k profili distinti:\n");
    print_ratio(reporter, "BM_assign_shared_ids", "assign_shared_ids");
    print_ratio(reporter, "BM_conversion_distinct", "conversione in memoria (lettura + composizione)");
    const double plain = seconds_of(reporter, "BM_assign_chosen_outlines", "0");
    const char *chosen[2][2] = {{"1", "stessi bit bassi"}, {"2", "stesso hash intero"}};
    for (const auto &c : chosen)
        if (const double t = seconds_of(reporter, "BM_assign_chosen_outlines", c[0]); plain > 0 && t > 0)
            std::printf("Profili scelti per collidere (%s) / profili qualunque (80k): %6.2fx   (obiettivo: circa 1x)\n",
                        c[1], t / plain);
    benchmark::Shutdown();
    return 0;
}
