// The conversion run and the file chooser driven by a scripted platform:
// which dialogs and notices appear, in which order, with what, and that every
// block taken is given back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "acquire/tag_parser.h"
#include "app/platform.h"
#include "app/reasons.h"
#include "app/target_name.h"
#include "compact/document.h"
#include "tests/temp_folder.h"

// ---- allocation hook ----------------------------------------------------------
// malloc, calloc, realloc and free are replaced in this program: inside a
// watched stretch each block taken is remembered until it is freed, and the
// k-th allocation can be made to fail. This needs glibc's allocator entry
// points; sanitizer builds bring their own allocator. Elsewhere the hook
// stays out and the tests that need it skip.
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
#define SINTESI_ALLOC_HOOK 0
#else
#define SINTESI_ALLOC_HOOK 1
#endif

namespace {

struct AllocationWatch {
    bool active = false;
    bool paused = false;
    long count = 0;     // allocations seen while active
    long fail_at = 0;   // 1-based ordinal to refuse, 0 for none
    bool failed = false;
    void *live[1024];
    int live_count = 0;
};
AllocationWatch watch;

[[maybe_unused]] bool watching() { return watch.active && !watch.paused; }

// A refused allocation sets errno as the C library's own does.
[[maybe_unused]] bool refuse_next() {
    ++watch.count;
    if (watch.fail_at != 0 && watch.count == watch.fail_at) {
        watch.failed = true;
        errno = ENOMEM;
        return true;
    }
    return false;
}

[[maybe_unused]] void remember(void *p) {
    if (p && watch.live_count < 1024) watch.live[watch.live_count++] = p;
}

void forget(void *p) {
    for (int i = 0; i < watch.live_count; ++i)
        if (watch.live[i] == p) {
            watch.live[i] = watch.live[--watch.live_count];
            return;
        }
}

// Calls into the test's own code (the scripted platform) are not watched.
struct Unwatched {
    bool was = watch.paused;
    Unwatched() { watch.paused = true; }
    ~Unwatched() { watch.paused = was; }
};

}  // namespace

#if SINTESI_ALLOC_HOOK
#include "tests/faults/libc_alloc.h"

extern "C" {
void *malloc(std::size_t size) {
    if (!watching()) return __libc_malloc(size);
    if (refuse_next()) return nullptr;
    void *p = __libc_malloc(size);
    remember(p);
    return p;
}
void *calloc(std::size_t n, std::size_t size) {
    if (!watching()) return __libc_calloc(n, size);
    if (refuse_next()) return nullptr;
    void *p = __libc_calloc(n, size);
    remember(p);
    return p;
}
void *realloc(void *old, std::size_t size) {
    if (!watching()) return __libc_realloc(old, size);
    if (refuse_next()) return nullptr;
    void *p = __libc_realloc(old, size);
    if (p) {
        forget(old);
        remember(p);
    }
    return p;
}
void free(void *p) {
    if (watching()) forget(p);
    __libc_free(p);
}
}
#endif

namespace {

// ---- scripted platform ----------------------------------------------------------

enum class Answer { Choose, Cancel, Fail, TooSmall };

struct DialogStep {
    Answer answer;
    std::string path;  // for Choose
};

// What the run showed, one entry per dialog or notice.
struct Seen {
    std::string what;         // "open", "save" or "notice"
    std::string filter;       // the 64-byte filter area
    std::string initial;      // the name buffer's text when the dialog opened
    bool buffer_zeroed_past_name = false;
    unsigned long max_file = 0;
    unsigned long flags = 0;
    bool has_default_ext = false;
    std::string default_ext;
    void *owner = nullptr;
    char *buffer = nullptr;
    std::string text;         // notice
    std::string caption;
    unsigned int style = 0;
};

struct Script {
    std::vector<DialogStep> steps;
    std::size_t next = 0;
    unsigned long error = 0;
    std::vector<Seen> seen;
};

}  // namespace

namespace sintesi {
namespace {

int show(void *context, DialogRecord *record, const char *what) {
    Unwatched unwatched;
    Script *script = static_cast<Script *>(context);
    Seen seen;
    seen.what = what;
    seen.filter.assign(record->filter, filter_area_size);
    seen.initial = record->file;
    seen.buffer_zeroed_past_name = true;
    for (unsigned long i = seen.initial.size(); i < record->max_file; ++i)
        if (record->file[i] != '\0') seen.buffer_zeroed_past_name = false;
    seen.max_file = record->max_file;
    seen.flags = record->flags;
    seen.has_default_ext = record->default_ext != nullptr;
    if (record->default_ext) seen.default_ext = record->default_ext;
    seen.owner = record->owner;
    seen.buffer = record->file;
    script->seen.push_back(seen);
    if (script->next == script->steps.size()) {
        ADD_FAILURE() << "a dialog the script did not expect: " << what;
        script->error = 0;
        return 0;
    }
    const DialogStep &step = script->steps[script->next++];
    // Scribble over the buffer, as a user editing the name would: a retry
    // must start afresh.
    std::memset(record->file, 'x', record->max_file - 1);
    switch (step.answer) {
        case Answer::Choose:
            if (step.path.size() + 1 > record->max_file) {
                script->error = dialog_buffer_too_small;
                return 0;
            }
            std::memcpy(record->file, step.path.c_str(), step.path.size() + 1);
            return 1;
        case Answer::Cancel: script->error = dialog_no_error; return 0;
        case Answer::Fail: script->error = 0x0001; return 0;
        case Answer::TooSmall: script->error = dialog_buffer_too_small; return 0;
    }
    return 0;
}

int scripted_open(void *context, DialogRecord *record) { return show(context, record, "open"); }
int scripted_save(void *context, DialogRecord *record) { return show(context, record, "save"); }
unsigned long scripted_error(void *context) { return static_cast<Script *>(context)->error; }
void scripted_notice(void *context, void *owner, const char *text, const char *caption,
                     unsigned int style) {
    Unwatched unwatched;
    Seen seen;
    seen.what = "notice";
    seen.owner = owner;
    seen.text = text;
    seen.caption = caption;
    seen.style = style;
    static_cast<Script *>(context)->seen.push_back(seen);
}

Platform scripted(Script *script) {
    return Platform{script, scripted_open, scripted_save, scripted_error, scripted_notice};
}

// Runs `body` with every allocation watched; `fail_at` refuses that one.
template <typename Body>
int watched(long fail_at, Body body) {
    watch = AllocationWatch{};
    watch.fail_at = fail_at;
    watch.active = true;
    int result = body();
    watch.active = false;
    return result;
}

void expect_nothing_leaked() {
#if SINTESI_ALLOC_HOOK
    EXPECT_EQ(watch.live_count, 0) << "blocks still held after the call";
#endif
}

#define REQUIRE_ALLOC_HOOK()                                                       \
    do {                                                                           \
        if (!SINTESI_ALLOC_HOOK) GTEST_SKIP() << "allocator not replaceable here (sanitizer build or no glibc)"; \
    } while (0)

const std::string svg_filter("File validi\0*.svg\0", 18);

std::string words(const Script &script) {
    std::string all;
    for (const Seen &s : script.seen) all += (all.empty() ? "" : " ") + s.what;
    return all;
}

// ---- the file chooser ---------------------------------------------------------

TEST(TargetName, CutsTheFileNameAtItsLastDot) {
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\Musica\\Preludio.svg", "C:\\Musica\\Preludio (sintesi).svg"},
        {"C:\\Musica\\Op.28.svg", "C:\\Musica\\Op.28 (sintesi).svg"},
        {"C:\\Versione.2\\Preludio", "C:\\Versione.2\\Preludio (sintesi).svg"},  // a dot in a folder never counts
        {"/home/m/v1.0/brano", "/home/m/v1.0/brano (sintesi).svg"},
        {"brano.", "brano (sintesi).svg"},
        {"brano", "brano (sintesi).svg"},
        {".svg", " (sintesi).svg"},
        {"", " (sintesi).svg"},
    };
    for (auto [source, proposal] : cases) {
        char *got = sintesi::derive_target_name(source);
        ASSERT_NE(got, nullptr) << source;
        EXPECT_STREQ(got, proposal);
        std::free(got);
    }
    EXPECT_EQ(sintesi::derive_target_name(nullptr), nullptr);
}

TEST(ChooseFile, FillsTheDialogRecord) {
    struct Case {
        const char *pattern;
        const char *initial;
        std::string filter;
        const char *dialog;
    };
    const Case cases[] = {
        {"*.svg", nullptr, svg_filter, "open"},
        {"*.svg", "C:\\Musica\\Preludio (sintesi).svg", svg_filter, "save"},
        {"*.svg", "", svg_filter, "save"},  // an empty name is still a name
        {nullptr, nullptr, std::string("Tutti i file (*.*)\0*.*\0", 23), "open"},
    };
    int owner_window;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.initial ? c.initial : "(no initial name)");
        Script script;
        script.steps = {{Answer::Choose, "/musica/Preludio.svg"}};
        Platform platform = scripted(&script);
        char *chosen = nullptr;
        int result = watched(0, [&] {
            return choose_file(&platform, &owner_window, c.pattern, c.initial, &chosen);
        });
        ASSERT_EQ(result, 0);
        ASSERT_EQ(script.seen.size(), 1u);
        const Seen &seen = script.seen[0];
        EXPECT_EQ(seen.what, c.dialog);
        EXPECT_EQ(seen.filter, c.filter + std::string(filter_area_size - c.filter.size(), '\0'));
        EXPECT_EQ(seen.flags, 0x81006ul);
        EXPECT_EQ(seen.max_file, 260ul);
        EXPECT_EQ(seen.owner, &owner_window);
        EXPECT_EQ(seen.has_default_ext, c.pattern != nullptr);
        if (c.pattern) {
            EXPECT_EQ(seen.default_ext, c.pattern);
        }
        EXPECT_EQ(seen.initial, c.initial ? c.initial : "");
        EXPECT_TRUE(seen.buffer_zeroed_past_name);
        EXPECT_STREQ(chosen, "/musica/Preludio.svg");
        EXPECT_EQ(chosen, seen.buffer);
        forget(chosen);  // handed to the caller
        free(chosen);
        expect_nothing_leaked();
    }
}

// Cancel, failure and retries after a too-small report, for both dialogs.
TEST(ChooseFile, Outcomes) {
    const std::string long_path = "/" + std::string(600, 'a') + ".svg";
    struct Case {
        const char *name;
        std::vector<DialogStep> steps;
        int result;
        std::vector<unsigned long> capacities;  // of each dialog shown
        int notices;
    };
    const Case cases[] = {
        {"cancel", {{Answer::Cancel, ""}}, 1, {260}, 0},
        {"failure", {{Answer::Fail, ""}}, -1, {260}, 0},
        {"too small, then cancel", {{Answer::TooSmall, ""}, {Answer::Cancel, ""}}, 1, {260, 520}, 1},
        {"too small, then failure", {{Answer::TooSmall, ""}, {Answer::Fail, ""}}, -1, {260, 520}, 1},
        {"a long path doubles twice, then fits",
         {{Answer::Choose, long_path}, {Answer::Choose, long_path}, {Answer::Choose, long_path}},
         0, {260, 520, 1040}, 2},
    };
    for (const char *initial : {static_cast<const char *>(nullptr), "/musica/P (sintesi).svg"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (initial ? " (Save)" : " (Open)"));
            Script script;
            script.steps = c.steps;
            Platform platform = scripted(&script);
            char placeholder = 0;
            char *chosen = &placeholder;
            int result = watched(0, [&] {
                return choose_file(&platform, nullptr, "*.svg", initial, &chosen);
            });
            EXPECT_EQ(result, c.result);
            std::vector<unsigned long> capacities;
            int notices = 0;
            for (const Seen &s : script.seen) {
                if (s.what == "notice") {
                    ++notices;
                    EXPECT_EQ(s.text, initial ? "Errore in GetSaveFileName(). Riprova."
                                              : "Errore in GetOpenFileName(). Riprova.");
                    EXPECT_EQ(s.caption, "Errore");
                    EXPECT_EQ(s.style, 0x10u);
                    continue;
                }
                EXPECT_EQ(s.what, initial ? "save" : "open");
                // Every attempt starts afresh from the initial name.
                EXPECT_EQ(s.initial, initial ? initial : "");
                EXPECT_TRUE(s.buffer_zeroed_past_name);
                capacities.push_back(s.max_file);
            }
            EXPECT_EQ(capacities, c.capacities);
            EXPECT_EQ(notices, c.notices);
            // Dialogs and notices alternate: each notice follows a dialog.
            for (std::size_t i = 1; i < script.seen.size(); i += 2)
                EXPECT_EQ(script.seen[i].what, "notice");
            if (c.result == 0) {
                EXPECT_EQ(chosen, script.seen.back().buffer);  // the enlarged block
                EXPECT_EQ(chosen, long_path);
                forget(chosen);  // handed to the caller
                free(chosen);
            } else {
                EXPECT_EQ(chosen, &placeholder);
            }
            expect_nothing_leaked();
        }
    }
}

TEST(ChooseFile, NoMemoryForTheNameBuffer) {
    REQUIRE_ALLOC_HOOK();
    struct Case {
        const char *name;
        long fail_at;
        std::string seen;
    };
    // The first attempt's buffer is the call's first allocation, the retry's
    // buffer its second.
    const Case cases[] = {
        {"first attempt", 1, ""},
        {"after a too-small report", 2, "open notice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.steps = {{Answer::TooSmall, ""}};
        Platform platform = scripted(&script);
        char placeholder = 0;
        char *chosen = &placeholder;
        int result = watched(c.fail_at, [&] {
            return choose_file(&platform, nullptr, "*.svg", nullptr, &chosen);
        });
        EXPECT_TRUE(watch.failed);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(words(script), c.seen);
        EXPECT_EQ(chosen, &placeholder);
        expect_nothing_leaked();
    }
}

// The first buffer holds the initial name: 260 bytes, or the smallest
// doubling of 260 that is large enough.
TEST(ChooseFile, FirstCapacityHoldsTheInitialName) {
    const std::pair<std::size_t, unsigned long> cases[] = {
        {0, 260}, {259, 260}, {260, 520}, {519, 520}, {520, 1040}, {3000, 4160}};
    for (auto [length, capacity] : cases) {
        SCOPED_TRACE(length);
        std::string initial(length, 'n');
        Script script;
        script.steps = {{Answer::Cancel, ""}};
        Platform platform = scripted(&script);
        char *chosen = nullptr;
        EXPECT_EQ(choose_file(&platform, nullptr, "*.svg", initial.c_str(), &chosen), 1);
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].max_file, capacity);
        EXPECT_EQ(script.seen[0].initial, initial);
    }
}

// ---- the conversion run ---------------------------------------------------------

const char *const good_page =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<svg width=\"100px\" height=\"100px\" viewBox=\"0 0 100 100\" "
    "xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<title>Prova</title>\n"
    "<polyline class=\"StaffLines\" stroke=\"#000000\" stroke-width=\"0.75\" points=\"0,10 100,10\"/>\n"
    "<path class=\"Note\" transform=\"matrix(1,0,0,1,10,20)\" fill=\"#000000\" d=\"M0,0 L4,0 Z\"/>\n"
    "<path class=\"Note\" transform=\"matrix(1,0,0,1,30,20)\" fill=\"#000000\" d=\"M0,0 L4,0 Z\"/>\n"
    "</svg>\n";

// An image inside the element run: the copy could not keep it.
const char *const refused_page =
    "<?xml version=\"1.0\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<path class=\"Note\" fill=\"#000000\" d=\"M0,0 L4,0 Z\"/>\n"
    "<image x=\"0\" y=\"0\" width=\"10\" height=\"10\" href=\"data:,\"/>\n"
    "<path class=\"Note\" fill=\"#000000\" d=\"M0,0 L4,0 Z\"/>\n"
    "</svg>\n";

// An id on the svg start tag that the definitions give the shared outline.
const char *const id_page =
    "<?xml version=\"1.0\"?>\n"
    "<svg id=\"0\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<path class=\"Note\" fill=\"#000000\" d=\"M0,0 L4,0 Z\"/>\n"
    "<path class=\"Note\" fill=\"#000000\" d=\"M0,0 L4,0 Z\"/>\n"
    "</svg>\n";

using sintesi_test::read_file;

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool file_exists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The copy the engine makes of `page`, written beside the test's files.
std::string expected_copy(const std::string &folder, const char *page) {
    std::string source = folder + "/reference.svg";
    std::string target = folder + "/reference-copy.svg";
    write_file(source, page);
    sintesi::TagSet tags{};
    EXPECT_EQ(acquire_tags(source.c_str(), &tags), 1);
    EXPECT_EQ(write_compact_document(target.c_str(), &tags), 1);
    release_tags(&tags);
    std::string copy = read_file(target);
    std::remove(source.c_str());
    std::remove(target.c_str());
    return copy;
}

class ConversionRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(own.path.empty());
        folder = own.path.string();
        source = folder + "/Op.28.svg";
        proposal = folder + "/Op.28 (sintesi).svg";
    }
    sintesi_test::TempFolder own{std::string("app-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::string folder, source, proposal;
};

const char *const acquire_failed = "Acquisizione tags svg fallita.";
const char *const write_failed = "Scrittura versione sintetica fallita.";

// Each row of the run's outcomes: dialogs answered by the script, then what
// the user saw and what is on disk.
TEST_F(ConversionRun, Outcomes) {
    const std::string copy = expected_copy(folder, good_page);
    const std::string missing_folder_target = folder + "/manca/copia.svg";
    struct Case {
        const char *name;
        const char *page;           // written as the source, or null for none
        std::vector<DialogStep> steps;    // answers to the dialogs
        std::string seen;           // dialogs and notices in order
        const char *notice;         // its text, or null
        bool target_written;
    };
    const Case cases[] = {
        {"Open cancelled", good_page, {{Answer::Cancel, ""}}, "open", nullptr, false},
        {"Open failed", good_page, {{Answer::Fail, ""}}, "open", nullptr, false},
        {"Save cancelled", good_page, {{Answer::Choose, source}, {Answer::Cancel, ""}},
         "open save", nullptr, false},
        {"Save failed", good_page, {{Answer::Choose, source}, {Answer::Fail, ""}}, "open save",
         nullptr, false},
        {"Save too small, then cancelled", good_page,
         {{Answer::Choose, source}, {Answer::TooSmall, ""}, {Answer::Cancel, ""}},
         "open save notice save", nullptr, false},
        {"refused source", refused_page, {{Answer::Choose, source}, {Answer::Choose, proposal}},
         "open save notice",
         "Acquisizione tags svg fallita.\n"
         "La riga 4 di «Op.28.svg» contiene un'immagine, che la copia non può conservare.",
         false},
        {"missing source", nullptr, {{Answer::Choose, source}, {Answer::Choose, proposal}},
         "open save notice", "Acquisizione tags svg fallita.\nImpossibile leggere «Op.28.svg»: file inesistente.",
         false},
        {"no page", "Caro Mario,\nti mando il preludio.\n", {{Answer::Choose, source}, {Answer::Choose, proposal}},
         "open save notice", "Acquisizione tags svg fallita.\n«Op.28.svg» non è una pagina SVG.", false},
        // Found only once the outlines are numbered, but a refusal of the
        // source all the same: nothing is written.
        {"an id that the definitions use", id_page, {{Answer::Choose, source}, {Answer::Choose, proposal}},
         "open save notice",
         "Acquisizione tags svg fallita.\n"
         "La riga 2 di «Op.28.svg» porta l'id \"0\", che la copia usa per i suoi contorni condivisi.",
         false},
        {"target cannot be written", good_page,
         {{Answer::Choose, source}, {Answer::Choose, missing_folder_target}}, "open save notice",
         "Scrittura versione sintetica fallita.\n"
         "Impossibile scrivere «copia.svg»: cartella di destinazione inesistente.",
         false},
        {"conversion", good_page, {{Answer::Choose, source}, {Answer::Choose, proposal}},
         "open save", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(source.c_str());
        std::remove(proposal.c_str());
        if (c.page) write_file(source, c.page);
        Script script;
        script.steps = c.steps;
        Platform platform = scripted(&script);
        int result = watched(0, [&] { return run_conversion(&platform); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(script.next, c.steps.size()) << "dialogs not shown: " << words(script);
        EXPECT_EQ(words(script), c.seen);
        for (const Seen &s : script.seen) {
            if (s.what == "notice" && c.notice && s.text.rfind("Errore in", 0) != 0) {
                EXPECT_EQ(s.text, c.notice);
                EXPECT_EQ(s.caption, "Errore");
                EXPECT_EQ(s.style, 0x10u);
                EXPECT_EQ(s.owner, nullptr);
            } else if (s.what != "notice") {
                EXPECT_EQ(s.filter, svg_filter + std::string(filter_area_size - 18, '\0'));
                EXPECT_EQ(s.default_ext, "*.svg");
                EXPECT_EQ(s.owner, nullptr);
                EXPECT_EQ(s.initial, s.what == "save" ? proposal : "");
            }
        }
        if (c.page) {
            EXPECT_EQ(read_file(source), c.page) << "the source changed";
        }
        EXPECT_EQ(file_exists(proposal), c.target_written);
        if (c.target_written) {
            EXPECT_EQ(read_file(proposal), copy);
        }
        EXPECT_FALSE(file_exists(missing_folder_target));
        expect_nothing_leaked();
    }
}

// Confirmed in the Save dialog, the source itself becomes its copy.
TEST_F(ConversionRun, SourceAsItsOwnTarget) {
    const std::string copy = expected_copy(folder, good_page);
    write_file(source, good_page);
    Script script;
    script.steps = {{Answer::Choose, source}, {Answer::Choose, source}};
    Platform platform = scripted(&script);
    EXPECT_EQ(watched(0, [&] { return run_conversion(&platform); }), 0);
    EXPECT_EQ(words(script), "open save");
    EXPECT_EQ(read_file(source), copy);
    expect_nothing_leaked();
}

// A file name without any "." still gets a proposal beside it.
TEST_F(ConversionRun, SourceWithoutDot) {
    const std::string plain = folder + "/Preludio";
    write_file(plain, good_page);
    Script script;
    script.steps = {{Answer::Choose, plain}, {Answer::Cancel, ""}};
    Platform platform = scripted(&script);
    EXPECT_EQ(watched(0, [&] { return run_conversion(&platform); }), 0);
    ASSERT_EQ(words(script), "open save");
    EXPECT_EQ(script.seen[1].initial, plain + " (sintesi).svg");
    expect_nothing_leaked();
}

// No memory for the Open buffer, for the proposal, or for the Save buffer:
// the run ends silently at that step. Allocations in order: Open buffer,
// proposal, Save buffer.
TEST_F(ConversionRun, NoMemoryBeforeTheConversion) {
    REQUIRE_ALLOC_HOOK();
    write_file(source, good_page);
    const std::pair<long, std::string> cases[] = {{1, ""}, {2, "open"}, {3, "open"}};
    for (const auto &[fail_at, seen] : cases) {
        SCOPED_TRACE(fail_at);
        Script script;
        script.steps = {{Answer::Choose, source}, {Answer::Choose, proposal}};
        Platform platform = scripted(&script);
        EXPECT_EQ(watched(fail_at, [&] { return run_conversion(&platform); }), 0);
        EXPECT_TRUE(watch.failed);
        EXPECT_EQ(words(script), seen);
        EXPECT_FALSE(file_exists(proposal));
        expect_nothing_leaked();
    }
}

// Every allocation of a whole run refused in turn, with the source chosen as
// its own target: the run ends with at most the parse or write notice, gives
// back every block, and the source is either untouched or the complete copy.
TEST_F(ConversionRun, EveryAllocationFailureEndsCleanly) {
    REQUIRE_ALLOC_HOOK();
    const std::string copy = expected_copy(folder, good_page);
    for (long fail_at = 1;; ++fail_at) {
        SCOPED_TRACE(fail_at);
        write_file(source, good_page);
        Script script;
        script.steps = {{Answer::Choose, source}, {Answer::Choose, source}};
        Platform platform = scripted(&script);
        EXPECT_EQ(watched(fail_at, [&] { return run_conversion(&platform); }), 0);
        expect_nothing_leaked();
        std::string now = read_file(source);
        if (!watch.failed) {  // past the last allocation: the run succeeded
            EXPECT_EQ(words(script), "open save");
            EXPECT_EQ(now, copy);
            break;
        }
        std::string seen = words(script);
        if (seen == "open save notice") {
            // The message, and below it, when memory was left for it, what ran out.
            const std::string &text = script.seen.back().text;
            const std::string message = text.substr(0, text.find('\n'));
            EXPECT_TRUE(message == acquire_failed || message == write_failed) << text;
            if (message != text) {
                EXPECT_NE(text.find("memoria esaurita"), std::string::npos) << text;
            }
            EXPECT_EQ(now, good_page);
        } else if (seen == "open save") {
            // A refused block the writer can do without (a group statistic)
            // still gives a whole copy.
            EXPECT_NE(now, good_page);
            EXPECT_TRUE(now.size() > 7 && now.compare(now.size() - 7, 7, "</svg>\n") == 0) << now;
        } else {
            EXPECT_TRUE(seen == "" || seen == "open") << seen;
            EXPECT_EQ(now, good_page);
        }
    }
}

// A refused source with every allocation failed in turn: the notice always
// comes, with the reason when memory was left for it and the message alone
// when it was not, and every block is given back.
TEST_F(ConversionRun, RefusalNoticeWithoutMemory) {
    REQUIRE_ALLOC_HOOK();
    write_file(source, refused_page);
    const std::string with_reason = "Acquisizione tags svg fallita.\n"
                                    "La riga 4 di «Op.28.svg» contiene un'immagine, che la copia non può conservare.";
    int bare = 0;
    for (long fail_at = 1;; ++fail_at) {
        SCOPED_TRACE(fail_at);
        Script script;
        script.steps = {{Answer::Choose, source}, {Answer::Choose, proposal}};
        Platform platform = scripted(&script);
        EXPECT_EQ(watched(fail_at, [&] { return run_conversion(&platform); }), 0);
        expect_nothing_leaked();
        EXPECT_FALSE(file_exists(proposal));
        if (!watch.failed) {
            EXPECT_EQ(script.seen.back().text, with_reason);
            break;
        }
        if (words(script) != "open save notice") continue;  // a dialog's buffer
        const std::string &text = script.seen.back().text;
        // Without memory to read the line again, the sentence does not say
        // what the line holds.
        const std::string unread = "Acquisizione tags svg fallita.\n"
                                   "La riga 4 di «Op.28.svg» non può essere conservata nella copia.";
        if (text == acquire_failed) {
            ++bare;
        } else if (text != with_reason && text != unread) {
            EXPECT_NE(text.find("memoria esaurita"), std::string::npos) << text;
        }
    }
    EXPECT_GT(bare, 0) << "no run showed the message alone";
}

}  // namespace
}  // namespace sintesi

// ---- The reasons both programs give for a failed conversion: system errors,
// the excerpt of a refused line, what that line holds, and the exact texts
// of sintesi-cli's reasons and of the desktop notice for every refusal.

namespace sintesi {
namespace {

namespace fs = std::filesystem;

SourceLine first_line(const std::string &text) { return source_line_in(text.data(), text.size(), 1); }

TEST(SystemReason, EveryErrorReadsAsItalian) {
    struct Case {
        int error;
        Step step;
        const char *text;
    };
    const Case cases[] = {
        {ENOENT, Step::Read, "file inesistente"},
        {ENOENT, Step::Write, "cartella di destinazione inesistente"},
        {EACCES, Step::Read, "lettura non permessa"},
        {EACCES, Step::Write, "scrittura non permessa nella cartella o sul file"},
        {EINVAL, Step::Read, "nome di file non valido"},
        {EINVAL, Step::Write, "nome di file non valido"},
        {ENOSPC, Step::Write, "spazio esaurito sul dispositivo"},
        {EEXIST, Step::Write, "la destinazione esiste già (usare -f per sostituirla)"},
        {ENXIO, Step::Write, "nessun dispositivo risponde a questo file"},
        {ENOTCONN, Step::Read, "dispositivo scollegato o non più raggiungibile"},  // a FUSE disk pulled out
        {EPIPE, Step::Write, "chi leggeva ha chiuso il canale"},
        // Codes without a text of their own keep their number.
        {4321, Step::Read, "errore del sistema (codice 4321)"},
        {-1235, Step::Write, "errore di Windows (codice 1235)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(system_reason(c.error, c.step), c.text);
    }
}

// The excerpt shows what a terminal can show as it is and escapes the rest.
TEST(LineExcerpt, ShowsEveryByteSafely) {
    const std::string x119(119, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"<image href=\"a.png\"/>", "<image href=\"a.png\"/>"},
        {"<text>perché è così</text>", "<text>perché è così</text>"},
        {std::string("<path d=\"M1\0,0\"/>", 17), "<path d=\"M1\\0,0\"/> (\\0 è un carattere NUL)"},
        {"<text>\x1B[31mrosso</text>", "<text>\\x1B[31mrosso</text>"},
        {"a\tb\x7F" "c", "a\\x09b\\x7Fc"},
        {"a\rb", "a\\x0Db"},                          // a CR not followed by LF stays in the line
        {"\xFF\xC3<", "\\xFF\\xC3<"},                 // not UTF-8, and a character cut short
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
        {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},            // a C1 control, well encoded
        {"\xF0\x9D\x84\x9E chiave", "\xF0\x9D\x84\x9E chiave"},
        {std::string(200, 'y'), std::string(120, 'y') + "..."},
        {x119 + "é", x119 + "..."},                   // never half a character
        {x119 + "\x1B", x119 + "\\x1B"},              // one byte of the line, four shown
        {std::string(130, 'z') + std::string(1, '\0'),
         std::string(120, 'z') + "... (più avanti la riga contiene un carattere NUL)"},
        // Past the bytes a line keeps to show, a NUL is still seen.
        {std::string(5000, 'z') + std::string(1, '\0') + "z",
         std::string(120, 'z') + "... (più avanti la riga contiene un carattere NUL)"},
    };
    for (const auto &[line, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(line_excerpt(first_line(line)), shown);
    }
}

TEST(SourceLines, NumberedAsTheEngineReadsThem) {
    const std::string source = "uno\r\ndue\r\n\r\ntre\rx\nquattro\x1A" "cinque\nsei\n";
    struct Case {
        std::uint32_t number;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {1, "uno", true},     {2, "due", true}, {3, "", true},   {4, "tre\rx", true},
        {5, "quattro", true}, {6, "", false},   {99, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        SourceLine line = source_line_in(source.data(), source.size(), c.number);
        EXPECT_EQ(line.number, c.number);
        EXPECT_EQ(std::string(line.text, line.length), c.text);
        EXPECT_EQ(line.found, c.found);
        EXPECT_FALSE(line.cut);
    }
    const std::string long_line = "a\n" + std::string(source_line_limit + 5, 'b') + "\nc\n";
    SourceLine line = source_line_in(long_line.data(), long_line.size(), 2);
    EXPECT_EQ(line.length, source_line_limit);
    EXPECT_TRUE(line.cut);
}

// Read from a file in pieces, a line comes out as from memory, also where it
// spans two pieces or a CR LF falls across their border.
TEST(SourceLines, FromAFileAsFromMemory) {
    sintesi_test::TempFolder folder("reasons-source-lines");
    ASSERT_FALSE(folder.path.empty());
    std::string source;
    for (int i = 0; source.size() < 40000; ++i) source += std::string(i % 97, 'a' + i % 26) + (i % 3 ? "\n" : "\r\n");
    source.insert(16383, "\r\n");
    const fs::path path = folder / "pagina.svg";
    std::ofstream(path, std::ios::binary) << source;
    for (std::uint32_t number = 1; number < 700; number += 7) {
        SCOPED_TRACE(number);
        SourceLine from_file = read_source_line(path.string().c_str(), number);
        SourceLine from_memory = source_line_in(source.data(), source.size(), number);
        EXPECT_EQ(std::string(from_file.text, from_file.length), std::string(from_memory.text, from_memory.length));
    }
    SourceLine unread = read_source_line((folder / "manca.svg").string().c_str(), 1);
    EXPECT_FALSE(unread.found);
    // A line that could not be read again is named without an excerpt.
    EXPECT_EQ(acquire_reason(AcquireNote{0, 5, Refusal::LineNotKept, false}, unread),
              "la riga 5 non può essere conservata nella copia");
}

TEST(LineContent, NamedFromTheTag) {
    const std::pair<std::string, const char *> cases[] = {
        {"<image x=\"0\" href=\"data:,\"/>", "un'immagine"},
        {"<text x=\"1\">Allegro</text>", "un testo"},
        {"<g class=\"Note\">", "un gruppo"},
        {"\t<rect width=\"5\"/>", "un rettangolo"},
        {"  <path class=\"Note\" d=\"M0,0\"/>", "un elemento rientrato"},
        {"<polyline class=\"Stem\" points=\"0,0 1,1\"/>", "un elemento staccato dalle righe degli elementi"},
        {"<polyline\tclass=\"Stem\" points=\"0,0 1,1\"/>", "un elemento separato dai suoi attributi da una tabulazione"},
        {"<!-- x --><path class=\"Note\" d=\"M0,0\"/>", "un elemento che non è all'inizio della sua riga"},
        {"<title>Nota</title><path class=\"Note\" d=\"M0,0\"/>", "un elemento che non è all'inizio della sua riga"},
        {"<path class=\"Note\" d=\"M0,0\">", "un elemento che non si chiude con \"/>\""},
        // A line longer than the bytes kept of it may close its tag past them.
        {"<path class=\"Clef\" d=\"M0,0" + std::string(5000, '1') + "\"/>", "un elemento staccato dalle righe degli elementi"},
        // The element a line leaves open, or its first drawing element.
        {"<desc>Preludio</desc><g transform=\"scale(2)\">", "un gruppo"},
        {"<desc>Preludio</desc><g transform=", "un gruppo"},
        {"<desc>Preludio</desc><image href=\"data:,\"/>", "un'immagine"},
        {"<svg width=\"10\"><title>Sonata</title></svg>", "un tag di chiusura </svg>"},
        {"<style>.Note{fill:red}</style>", "un foglio di stile"},
        {"<?xml-stylesheet href=\"s.css\"?>", "un foglio di stile"},
        {"<clipPath id=\"c\">", "un elemento <clipPath>"},
        {"<gx/>", "un elemento <gx>"},
        {"<title>Sonata", "un elemento <title> lasciato aperto"},
        {"<!-- fine", "un commento lasciato aperto"},
        {"</g>", "un tag di chiusura </g>"},
        {"< 3", "un segno < che non apre alcun elemento"},
        {"Allegro ma non troppo", "del testo fuori dagli elementi"},
    };
    for (const auto &[line, what] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line_content(first_line(line)), what);
    }
}

AcquireNote refused(Refusal refusal, std::uint32_t line, std::uint32_t root_line = 0) {
    AcquireNote note;
    note.refusal = refusal;
    note.refused_line = line;
    note.root_line = root_line;
    return note;
}

struct RefusalCase {
    AcquireNote note;
    std::string line;     // the text of note.refused_line
    const char *cli;      // sintesi-cli's reason
    const char *desktop;  // the notice's second line
};

// Each way a source is refused, in both programs' words.
TEST(Refusals, EachKindInBothPrograms) {
    AcquireNote missing;
    missing.error = ENOENT;
    AcquireNote large;
    large.too_large = true;
    const RefusalCase cases[] = {
        {missing, "", "file inesistente", "Impossibile leggere «Preludio.svg»: file inesistente."},
        {large, "", "la sorgente è troppo grande (4 GiB o più, contando 2 byte in più per ogni riga)",
         "«Preludio.svg» è troppo grande: una sorgente, contando 2 byte in più per ogni riga, deve restare sotto i 4 GiB."},
        {refused(Refusal::NotAPage, 0), "", "non è una pagina SVG", "«Preludio.svg» non è una pagina SVG."},
        {refused(Refusal::Utf16, 0), "", "la pagina è scritta in UTF-16: la copia legge solo UTF-8",
         "La pagina «Preludio.svg» è scritta in UTF-16: la copia legge solo pagine in UTF-8 (salvarla di nuovo in "
         "UTF-8)."},
        {refused(Refusal::Truncated, 0), "", "la pagina è troncata: manca </svg>",
         "La pagina «Preludio.svg» è troncata: manca </svg>."},
        {refused(Refusal::CutByCtrlZ, 40), "", "la pagina è troncata alla riga 40 da un carattere Ctrl-Z",
         "La pagina «Preludio.svg» è troncata alla riga 40 da un carattere Ctrl-Z."},
        {refused(Refusal::AlreadyCompact, 4), "<defs>", "è già una copia sintetica",
         "«Preludio.svg» è già una copia sintetica."},
        {refused(Refusal::IdInUse, 2), "<svg id=\"0\" width=\"10\">",
         "la riga 2 porta l'id \"0\", che la copia usa per i suoi contorni condivisi",
         "La riga 2 di «Preludio.svg» porta l'id \"0\", che la copia usa per i suoi contorni condivisi."},
        // The least id in the form of the definitions' ids is the one named.
        {refused(Refusal::IdInUse, 3), "<title id='t'/><desc id = \"12\"/><g id=\"007\"><metadata id=\"5\"/>",
         "la riga 3 porta l'id \"5\", che la copia usa per i suoi contorni condivisi",
         "La riga 3 di «Preludio.svg» porta l'id \"5\", che la copia usa per i suoi contorni condivisi."},
        {refused(Refusal::IdInUse, 3), "<title id='t'/>",
         "la riga 3 porta l'id \"t\", che la copia usa per i suoi contorni condivisi",
         "La riga 3 di «Preludio.svg» porta l'id \"t\", che la copia usa per i suoi contorni condivisi."},
        {refused(Refusal::StyleSheet, 2), "<?xml-stylesheet href=\"s.css\"?>",
         "la riga 2 contiene un foglio di stile, che sceglierebbe gli elementi per classe: "
         "<?xml-stylesheet href=\"s.css\"?>",
         "La riga 2 di «Preludio.svg» contiene un foglio di stile, che sceglierebbe gli elementi per classe: "
         "la copia non può conservarlo."},
        {refused(Refusal::LineNotKept, 109), "<image href=\"data:,\"/>",
         "la riga 109 non può essere conservata nella copia: <image href=\"data:,\"/>",
         "La riga 109 di «Preludio.svg» contiene un'immagine, che la copia non può conservare."},
        {refused(Refusal::LineNotKept, 7), "   <path class=\"Note\" d=\"M0,0\"/>",
         "la riga 7 non può essere conservata nella copia:    <path class=\"Note\" d=\"M0,0\"/>",
         "La riga 7 di «Preludio.svg» contiene un elemento rientrato, che la copia non può conservare."},
        {refused(Refusal::RunLineNotPlain, 5), "<path class='Note' d='M0,0'/>",
         "la riga 5 non può essere conservata nella copia: <path class='Note' d='M0,0'/>",
         "La riga 5 di «Preludio.svg» contiene un elemento scritto in una forma che la copia non sa leggere "
         "(ogni elemento va su una riga sua e si chiude con \"/>\", con ogni attributo scritto come "
         "nome=\"valore\" dopo uno spazio)."},
        {refused(Refusal::RunLineNotPlain, 5), std::string("<path d=\"M0\0\"/>", 15),
         "la riga 5 non può essere conservata nella copia: <path d=\"M0\\0\"/> (\\0 è un carattere NUL)",
         "La riga 5 di «Preludio.svg» contiene un carattere NUL, che la copia non può conservare."},
        {refused(Refusal::LineNotKept, 4), std::string("<image/>\0<", 10),
         "la riga 4 non può essere conservata nella copia: <image/>\\0< (\\0 è un carattere NUL)",
         "La riga 4 di «Preludio.svg» contiene un carattere NUL, che la copia non può conservare."},
        {refused(Refusal::HeaderOpen, 3), "<g transform=\"scale(2)\">",
         "la riga 3 apre nell'intestazione della pagina un elemento <g> che non chiude sulla stessa riga: "
         "<g transform=\"scale(2)\">",
         "La riga 3 di «Preludio.svg» apre nell'intestazione della pagina un elemento <g> che non chiude sulla "
         "stessa riga: la copia non può conservarla."},
        // What the line leaves open, wherever it stands on it.
        {refused(Refusal::HeaderOpen, 2), "<svg width=\"10\"><title>x</title><desc>",
         "la riga 2 apre nell'intestazione della pagina un elemento <desc> che non chiude sulla stessa riga: "
         "<svg width=\"10\"><title>x</title><desc>",
         "La riga 2 di «Preludio.svg» apre nell'intestazione della pagina un elemento <desc> che non chiude "
         "sulla stessa riga: la copia non può conservarla."},
        {refused(Refusal::HeaderOpen, 3), "<desc>Preludio</desc></g>",
         "la riga 3 chiude nell'intestazione della pagina un elemento </g> che l'intestazione non ha aperto: "
         "<desc>Preludio</desc></g>",
         "La riga 3 di «Preludio.svg» chiude nell'intestazione della pagina un elemento </g> che l'intestazione "
         "non ha aperto: la copia non può conservarla."},
        {refused(Refusal::HeaderOpen, 2, 2), "<svg width=\"10\"/>",
         "la riga 2 chiude già la pagina con la fine del suo tag <svg .../>: <svg width=\"10\"/>",
         "La riga 2 di «Preludio.svg» chiude già la pagina con la fine del suo tag <svg .../>: la copia non può "
         "conservarla."},
        // The root's start tag, begun on the line before, closed on this one.
        {refused(Refusal::HeaderOpen, 3, 2), " version=\"1.2\" baseProfile=\"tiny\"/>",
         "la riga 3 chiude già la pagina con la fine del suo tag <svg .../>:  version=\"1.2\" baseProfile=\"tiny\"/>",
         "La riga 3 di «Preludio.svg» chiude già la pagina con la fine del suo tag <svg .../>: la copia non può "
         "conservarla."},
        {refused(Refusal::HeaderOpen, 3, 2), " baseProfile=\"tiny\"><!-- nota",
         "la riga 3 apre nell'intestazione della pagina un commento che non chiude sulla stessa riga:  "
         "baseProfile=\"tiny\"><!-- nota",
         "La riga 3 di «Preludio.svg» apre nell'intestazione della pagina un commento che non chiude sulla "
         "stessa riga: la copia non può conservarla."},
        // A line that tells nothing sure is shown as it stands.
        {refused(Refusal::HeaderOpen, 3, 2), " baseProfile=\"tiny\">< g>",
         "la riga 3 non può essere conservata nella copia:  baseProfile=\"tiny\">< g>",
         "La riga 3 di «Preludio.svg» chiude o lascia aperto nell'intestazione della pagina un elemento o un "
         "commento: la copia non può conservarla."},
        {refused(Refusal::RootTagTooLong, 2), "<svg width=\"10\"",
         "il tag <svg> della riga 2 non si chiude entro le prime tre righe, come la copia richiede",
         "La riga 2 di «Preludio.svg» apre un tag <svg> che non si chiude entro le prime tre righe: la copia "
         "legge solo pagine la cui intestazione sta in quelle righe."},
        {refused(Refusal::RootClosedInHeader, 1), "<svg><path d=\"M0\"/></svg>",
         "la riga 1 chiude già la pagina con </svg>: la copia legge solo pagine scritte con un elemento per riga: "
         "<svg><path d=\"M0\"/></svg>",
         "La riga 1 di «Preludio.svg» chiude già la pagina con </svg>: la copia legge solo pagine scritte con un "
         "elemento per riga (questa ha tutti gli elementi sulla riga del tag <svg>)."},
        {refused(Refusal::RootClosedInHeader, 1), "<svg>\r<path d=\"M0\"/>\r</svg>",
         "la riga 1 chiude già la pagina con </svg>: la copia legge solo pagine scritte con un elemento per riga: "
         "<svg>\\x0D<path d=\"M0\"/>\\x0D</svg>",
         "La riga 1 di «Preludio.svg» chiude già la pagina con </svg>: la copia legge solo pagine scritte con un "
         "elemento per riga (le righe di questa finiscono con il solo carattere CR: salvarla di nuovo con fine riga "
         "LF o CR LF)."},
        // An svg start tag on another line than the root's is a nested page.
        {refused(Refusal::LineNotKept, 4), "<svg x=\"5\"><path d=\"M0\"/></svg>",
         "la riga 4 non può essere conservata nella copia: <svg x=\"5\"><path d=\"M0\"/></svg>",
         "La riga 4 di «Preludio.svg» contiene una pagina SVG annidata, che la copia non può conservare."},
        {refused(Refusal::LineNotKept, 3, 2), "<svg x=\"5\"><path d=\"M0\"/></svg>",
         "la riga 3 non può essere conservata nella copia: <svg x=\"5\"><path d=\"M0\"/></svg>",
         "La riga 3 di «Preludio.svg» contiene una pagina SVG annidata, che la copia non può conservare."},
        {refused(Refusal::RootTagLate, 5), "<svg width=\"10\">",
         "il tag <svg> inizia alla riga 5, dopo le prime tre righe, dove la copia lo richiede",
         "La riga 5 di «Preludio.svg» apre il tag <svg> dopo le prime tre righe: la copia legge solo pagine la "
         "cui intestazione sta in quelle righe."},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.cli);
        SourceLine line = source_line_in(c.line.data(), c.line.size(), c.note.refused_line ? 1 : 0);
        line.number = c.note.refused_line;
        EXPECT_EQ(acquire_reason(c.note, line), c.cli);
        char *notice = acquire_notice("/musica/Op. 28/Preludio.svg", c.note, line);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice, std::string("Acquisizione tags svg fallita.\n") + c.desktop);
        std::free(notice);
    }
}

TEST(WriteFailures, InBothPrograms) {
    struct Case {
        WriteNote note;
        const char *cli;
        const char *desktop;
    };
    WriteNote full;
    full.error = ENOSPC;
    WriteNote denied;
    denied.error = EACCES;
    WriteNote dangling;
    dangling.dangling_link = true;
    WriteNote exists;
    exists.target_exists = true;
    const Case cases[] = {
        {full, "spazio esaurito sul dispositivo",
         "Impossibile scrivere «Preludio (sintesi).svg»: spazio esaurito sul dispositivo."},
        {denied, "scrittura non permessa nella cartella o sul file",
         "Impossibile scrivere «Preludio (sintesi).svg»: scrittura non permessa nella cartella o sul file."},
        {dangling, "è un collegamento simbolico a un file inesistente",
         "«Preludio (sintesi).svg» è un collegamento simbolico a un file che non esiste."},
        {exists, "la destinazione esiste già (usare -f per sostituirla)",
         "Impossibile scrivere «Preludio (sintesi).svg»: la destinazione esiste già (usare -f per sostituirla)."},
        // No error noted: only memory can have run out.
        {WriteNote{}, "memoria esaurita", "Impossibile scrivere «Preludio (sintesi).svg»: memoria esaurita."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cli);
        EXPECT_EQ(write_reason(c.note), c.cli);
        char *notice = write_notice("/musica/Preludio (sintesi).svg", c.note);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice, std::string("Scrittura versione sintetica fallita.\n") + c.desktop);
        std::free(notice);
    }
}

// Names reach a terminal or a notice with nothing in them that a terminal
// would act on.
TEST(Names, ShownWithoutControlBytes) {
    bool utf8_names = true;
#ifdef _WIN32
    // Names in a process code page other than UTF-8 are converted.
    utf8_names = GetACP() == CP_UTF8;
    if (GetACP() == 1252) {
        EXPECT_EQ(display_name("Perch\xE9.svg"), "Perch\xC3\xA9.svg");
    }
#endif
    if (utf8_names) {
        EXPECT_EQ(display_name("Sonata in Mi\xE2\x99\xAD.svg"), "Sonata in Mi\xE2\x99\xAD.svg");
    }
    EXPECT_EQ(display_name("a\x1B]0;titolo\x07.svg"), "a\\x1B]0;titolo\\x07.svg");
    EXPECT_EQ(target_taken_reason("copie/x (sintesi).svg", "uno/x.svg"),
              "la destinazione copie/x (sintesi).svg è già la copia di uno/x.svg");
    AcquireNote note;
    note.error = EACCES;
    char *notice = acquire_notice("cartella/nuova\nriga.svg", note, SourceLine{});
    ASSERT_NE(notice, nullptr);
    EXPECT_STREQ(notice, "Acquisizione tags svg fallita.\nImpossibile leggere «nuova\\x0Ariga.svg»: lettura non permessa.");
    std::free(notice);
}

}  // namespace
}  // namespace sintesi
