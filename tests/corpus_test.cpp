// The real pages of ../shared/corpus: each converts (page 32, whose images
// the copy cannot keep, is refused), and every copy is well-formed XML with
// one element line per record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "acquire/tag_parser.h"
#include "compact/document.h"

namespace {

namespace fs = std::filesystem;

// A small well-formedness check: declarations, comments, quoted attributes,
// and start and end tags that nest.
bool well_formed(const std::string &x, std::string &why) {
    // Names of the elements still open, innermost last. An end tag must match the back, so for
    // <a><b></a> the check stops with "mismatched </a>" because b is on top.
    std::vector<std::string> open;
    std::size_t i = 0, roots = 0;
    while ((i = x.find('<', i)) != std::string::npos) {
        if (x.compare(i, 4, "<!--") == 0) {
            // Leaves i on the closing mark, so the next search for '<' starts after the comment's
            // text and any tags written inside it are skipped.
            i = x.find("-->", i);
            if (i == std::string::npos) return why = "open comment", false;
            continue;
        }
        if (x.compare(i, 2, "<?") == 0) {
            i = x.find("?>", i);
            if (i == std::string::npos) return why = "open declaration", false;
            continue;
        }
        bool end_tag = x[i + 1] == '/';
        std::size_t n = i + (end_tag ? 2 : 1), name_end = n;
        while (name_end < x.size() && !strchr(" \t\r\n/>", x[name_end])) ++name_end;
        std::string name = x.substr(n, name_end - n);
        if (name.empty()) return why = "tag without a name at " + std::to_string(i), false;
        std::size_t j = name_end;
        char quote = 0;
        // A '>' or '<' inside quotes belongs to the attribute value, and only the same quote
        // character ends that value. Outside quotes, a '<' before the closing '>' means the tag
        // was never finished.
        for (; j < x.size(); ++j) {
            if (quote) {
                if (x[j] == quote) quote = 0;
            } else if (x[j] == '"' || x[j] == '\'') {
                quote = x[j];
            } else if (x[j] == '>' || x[j] == '<') {
                break;
            }
        }
        if (j == x.size() || x[j] != '>') return why = "unterminated tag " + name, false;
        if (end_tag) {
            if (open.empty() || open.back() != name) return why = "mismatched </" + name + ">", false;
            open.pop_back();
        } else if (x[j - 1] != '/') {
            // The counter moves only when no element is open: the first root sees 0 and passes, a
            // second sees 1 and is rejected.
            if (open.empty() && roots++) return why = "second root " + name, false;
            open.push_back(name);
        }
        i = j + 1;
    }
    if (!open.empty()) return why = "unclosed <" + open.back() + ">", false;
    return true;
}

std::size_t count_of(const std::string &s, const std::string &what) {
    std::size_t n = 0;
    // Steps past each match, so matches never overlap. The searched text must not be empty, or the
    // step would be zero and the loop would not end.
    for (std::size_t i = 0; (i = s.find(what, i)) != std::string::npos; i += what.size()) ++n;
    return n;
}

TEST(Corpus, EveryPageConvertsOrIsRefusedAsExpected) {
    fs::path corpus = SINTESI_CORPUS_DIR;
    if (!fs::is_directory(corpus)) {
        // CI lays the real pages beside the project: missing there, they are a fault.
        const char *ci = std::getenv("CI");
        if (ci && std::strcmp(ci, "true") == 0) FAIL() << "no real pages at " << corpus << " (CI=true)";
        GTEST_SKIP() << "no real pages at " << corpus;
    }
    std::vector<fs::path> pages;
    for (const auto &e : fs::directory_iterator(corpus))
        if (e.path().extension() == ".svg") pages.push_back(e.path());
    // Directory iteration has no specified order; sorting makes pages run, and fail, in the same
    // sequence each time.
    std::sort(pages.begin(), pages.end());
    ASSERT_FALSE(pages.empty());
    std::size_t converted = 0, refused = 0;
    for (const fs::path &page : pages) {
        SCOPED_TRACE(page.filename().string());
        sintesi::TagSet tags;
        sintesi::AcquireNote note;
        int ok = sintesi::acquire_tags(page.string().c_str(), &tags, &note);
        if (page.filename().string().rfind("32-", 0) == 0) {
            EXPECT_EQ(ok, 0);
            EXPECT_GT(note.refused_line, 5u);  // an image inside the element run
            ++refused;
            continue;
        }
        ASSERT_EQ(ok, 1) << "refused at line " << note.refused_line;
        // Kept in a local because the tags are released before the count is compared.
        std::uint32_t records = tags.record_count;
        EXPECT_GT(records, 0u);
        sintesi::DocumentText text;
        ASSERT_EQ(sintesi::compose_compact_document(&tags, &text), 1);
        // The string takes its own copy of the bytes, so the document can be released before the
        // checks.
        std::string copy(text.data, text.length);
        sintesi::release_document(&text);
        sintesi::release_tags(&tags);
        std::string why;
        EXPECT_TRUE(well_formed(copy, why)) << why;
        std::size_t defs = count_of(copy, "<path id=\"");
        std::size_t elements = count_of(copy, "\n<polyline ") + count_of(copy, "\n<path ") + count_of(copy, "\n<use ");
        // A definition's path also starts a line with "<path ", so it is counted among the
        // elements and has to be taken off. With 3 polylines, 2 definitions and 5 uses, 10 - 2
        // gives 8 records.
        EXPECT_EQ(elements - defs, records);
        EXPECT_LT(copy.size(), fs::file_size(page));
        ++converted;
    }
    std::printf("real pages: %zu converted, %zu refused\n", converted, refused);
    // Also fails when the page with the "32-" prefix is absent from the folder.
    EXPECT_EQ(refused, 1u);
}

}  // namespace
