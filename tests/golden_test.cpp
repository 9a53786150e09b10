// Golden cases: each file in tests/golden/ holds a description, a source page
// and the exact compact copy expected of it (or the line at which the source
// is refused, and why). Sections start with marker lines:
//   "=== input" or "=== input (no final line feed)"
//   "=== output"  or  "=== refused N WHY" (N the line named, 0 for none; WHY
//   one of the names in refusal_names)
//   "=== deep output" (optional): the deep copy, sintesi-cli --profonda
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/tag_parser.h"
#include "compact/document.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::pair<const char *, sintesi::Refusal> refusal_names[] = {
    {"not-a-page", sintesi::Refusal::NotAPage},
    {"truncated", sintesi::Refusal::Truncated},
    {"cut-by-ctrl-z", sintesi::Refusal::CutByCtrlZ},
    {"line-not-kept", sintesi::Refusal::LineNotKept},
    {"run-line-not-plain", sintesi::Refusal::RunLineNotPlain},
    {"style-sheet", sintesi::Refusal::StyleSheet},
    {"header-open", sintesi::Refusal::HeaderOpen},
    {"id-in-use", sintesi::Refusal::IdInUse},
    {"already-compact", sintesi::Refusal::AlreadyCompact},
    {"root-tag-too-long", sintesi::Refusal::RootTagTooLong},
    {"root-closed-in-header", sintesi::Refusal::RootClosedInHeader},
};

// One case file, as load_case fills it and the tests read it. The texts keep their line ends byte
// for byte, since the comparisons are exact.
struct GoldenCase {
    std::string name;
    std::string input;
    std::string output;
    std::string deep_output;  // empty for a case without one
    unsigned refused_line = 0;
    sintesi::Refusal refusal = sintesi::Refusal::None;  // None: converted
    bool refused() const { return refusal != sintesi::Refusal::None; }
};

// Reads N and WHY from a refusal marker into the case. False when the number or the word is
// missing, or when the word is not in refusal_names, which leaves c.refusal at None.
bool read_refusal(const std::string &marker, GoldenCase &c) {
    // "=== refused " is 12 characters long, so "=== refused 7 truncated" leaves "7 truncated" to
    // be split into words.
    std::istringstream words(marker.substr(12));
    std::string why;
    if (!(words >> c.refused_line >> why)) return false;
    for (const auto &[name, refusal] : refusal_names)
        if (why == name) c.refusal = refusal;
    return c.refusal != sintesi::Refusal::None;
}

// GoogleTest finds this by argument-dependent lookup and shows the case by its name; without it a
// failure would print the raw bytes of the struct. It has to stay in the namespace of GoldenCase.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.name; }

using sintesi_test::read_file;

// Walks the file line by line and adds each line to the section opened by the last marker. Lines
// before the first marker, or after a refusal marker, belong to no section and are dropped. False
// for an unknown or badly written marker, or when the input or the result is missing.
bool load_case(const fs::path &path, GoldenCase &c) {
    std::string text = read_file(path);
    c.name = path.stem().string();
    std::string *section = nullptr;
    bool strip_final_lf = false;
    // Ends the current section, taking off one line feed when the marker asked for an input
    // without a final one. It must run at each marker and once more after the loop, because the
    // last section has no marker after it.
    auto close = [&]() {
        if (section && strip_final_lf && !section->empty() && section->back() == '\n') section->pop_back();
    };
    std::size_t at = 0;
    bool seen_input = false, seen_result = false;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack a line feed; it then ends with the text.
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, next - at);
        // Markers are compared without their line end, so a case file with CR LF still works,
        // while the section gets the line as it stands.
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
        // A page line that itself starts with "=== " would be taken for a marker, so no section
        // can hold one.
        if (bare.rfind("=== ", 0) == 0) {
            close();
            // Reset only after close, which still needs the flag of the section that is ending.
            strip_final_lf = false;
            if (bare == "=== input" || bare == "=== input (no final line feed)") {
                section = &c.input;
                strip_final_lf = bare != "=== input";
                seen_input = true;
            } else if (bare == "=== output") {
                section = &c.output;
                seen_result = true;
            } else if (bare == "=== deep output") {
                section = &c.deep_output;
            } else if (bare.rfind("=== refused ", 0) == 0) {
                if (!read_refusal(bare, c)) return false;
                section = nullptr;
                seen_result = true;
            } else {
                return false;
            }
        } else if (section) {
            *section += line;
        }
        at = next;
    }
    close();
    return seen_input && seen_result;
}

std::vector<GoldenCase> all_cases() {
    std::vector<GoldenCase> cases;
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(SINTESI_GOLDEN_DIR))
        if (entry.path().extension() == ".case") files.push_back(entry.path());
    // The order of directory_iterator is unspecified; sorting keeps the order of the tests the
    // same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        GoldenCase c;
        // This runs while the tests are being registered, outside any test body. A malformed case
        // is reported and still added with whatever was read of it.
        EXPECT_TRUE(load_case(f, c)) << "malformed golden case " << f;
        cases.push_back(c);
    }
    return cases;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

// A refusal may come from either of two steps, reading the tags or composing the copy. The case
// does not say which, so each step is checked against the same expected reason and line.
TEST_P(Golden, CompactTextMatches) {
    const GoldenCase &c = GetParam();
    sintesi::TagSet tags;
    sintesi::AcquireNote note;
    int acquired = sintesi::acquire_tags_from_memory(c.input.data(), c.input.size(), &tags, &note);
    if (!acquired) {
        EXPECT_TRUE(c.refused()) << "refused at line " << note.refused_line;
        EXPECT_EQ(note.refusal, c.refusal);
        EXPECT_EQ(note.refused_line, c.refused_line);
        // A refused source must leave no line table behind in the tags.
        EXPECT_EQ(tags.line_table.text, nullptr);
        return;
    }
    // Ids in use are found once the outlines are numbered.
    sintesi::DocumentText text;
    sintesi::WriteNote write_note;
    int composed = sintesi::compose_compact_document(&tags, &text, &write_note);
    // The tags are released before the text is compared, so the composed document has to stand
    // without them.
    sintesi::release_tags(&tags);
    if (c.refused()) {
        EXPECT_EQ(composed, 0);
        EXPECT_EQ(write_note.refusal, c.refusal);
        EXPECT_EQ(write_note.refused_line, c.refused_line);
        return;
    }
    ASSERT_EQ(composed, 1);
    // Built from pointer and length, so that a zero byte in the copy would be compared too and not
    // end the text early.
    EXPECT_EQ(std::string(text.data, text.length), c.output);
    sintesi::release_document(&text);
}

// The deep copy, for the cases that give one.
class GoldenDeep : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenDeep, DeepTextMatches) {
    const GoldenCase &c = GetParam();
    sintesi::TagSet tags;
    // The expected refusal is not looked at here: both steps must succeed, so a deep output
    // belongs only in a case that converts.
    ASSERT_EQ(sintesi::acquire_tags_from_memory(c.input.data(), c.input.size(), &tags), 1);
    sintesi::DocumentText text;
    sintesi::CopyOptions deep;
    deep.deep = true;
    ASSERT_EQ(sintesi::compose_compact_document(&tags, &text, nullptr, deep), 1);
    EXPECT_EQ(std::string(text.data, text.length), c.deep_output);
    sintesi::release_document(&text);
    sintesi::release_tags(&tags);
}

// The same cases through files: the source read from disk, the copy written
// in the platform's text mode (CR LF on Windows).
TEST_P(Golden, FileRoundTrip) {
    const GoldenCase &c = GetParam();
    sintesi_test::TempFolder folder("golden-" + c.name);
    ASSERT_FALSE(folder.path.empty());
    const fs::path &dir = folder.path;
    fs::path source = dir / "sorgente.svg", target = dir / "copia.svg";
    {
        // Binary mode keeps the line ends of the case as they are, and the inner block closes the
        // stream before the source is read back.
        std::ofstream out(source, std::ios::binary);
        out << c.input;
    }
    sintesi::TagSet tags;
    int acquired = sintesi::acquire_tags(source.string().c_str(), &tags);
    int written = acquired && sintesi::write_compact_document(target.string().c_str(), &tags);
    EXPECT_EQ(written, c.refused() ? 0 : 1);
    // A refused source must not leave a target file, not even an empty one.
    EXPECT_EQ(fs::exists(target), !c.refused());
    if (written) {
        std::string expected = c.output;
#ifdef _WIN32
        std::string crlf;
        // Does what text mode does to each line feed: "a\nb\n" becomes "a\r\nb\r\n".
        for (char ch : expected) {
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        expected = crlf;
#endif
        EXPECT_EQ(read_file(target), expected);
    }
    sintesi::release_tags(&tags);
}

std::vector<GoldenCase> deep_cases() {
    std::vector<GoldenCase> cases = all_cases();
    // An empty deep output section counts as none, so such a case is left out.
    std::erase_if(cases, [](const GoldenCase &c) { return c.deep_output.empty(); });
    return cases;
}

// GoogleTest takes only letters, digits and underscores in a parameter name, so "a-b" becomes
// "a_b". Names must also stay distinct: files "a-b.case" and "a_b.case" would clash.
std::string case_name(const ::testing::TestParamInfo<GoldenCase> &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Runs both Golden tests, in memory and through files, on each case.
INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(all_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Cases, GoldenDeep, ::testing::ValuesIn(deep_cases()), case_name);

}  // namespace
