// Tag acquisition: the line table, the tag records and the parser.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "acquire/line_table.h"
#include "acquire/tag_parser.h"
#include "acquire/tag_records.h"
#include "tests/temp_folder.h"

namespace {

using namespace sintesi;
namespace fs = std::filesystem;

struct Lines {
    std::uint32_t count = 0;
    std::vector<std::string> text;  // "<absent>" for an absent reference
};

Lines lines_of(const std::string &bytes) {
    Lines out;
    LineTable t = line_table_from_memory(&out.count, bytes.data(), bytes.size(), '\n');
    EXPECT_NE(t.text, nullptr);
    for (std::uint32_t i = 0; i < out.count; ++i) out.text.push_back(t.line[i] ? t.line[i] : "<absent>");
    std::free(t.text);
    return out;
}

TEST(LineTable, SplitsAsATextModeStream) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},
        {"abc", {"abc"}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"a\rb\r", {"a\rb\r"}},            // a lone CR stays in its line
        {"a\r\r\nb", {"a\r", "b"}},          // only the CR right before LF goes
        {"a\nb\x1a" "c\nd", {"a", "b"}},     // Ctrl-Z ends the input
        {std::string("a\nb\0c\nd\ne", 9), {"a", "b", "<absent>", "<absent>"}},
        {std::string("a\r\nb\0c\nd", 9), {"a", "b", "<absent>"}},  // a NUL after a CR
        {std::string("a\x1a\0b\nc", 6), {"a"}},                    // a NUL past the Ctrl-Z
    };
    for (const Case &c : cases) {
        Lines got = lines_of(c.bytes);
        EXPECT_EQ(got.count, c.lines.size()) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got.text, c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST(LineTable, FailuresLeaveTheCountAlone) {
    std::uint32_t count = 77;
    int error = 0;
    EXPECT_EQ(read_line_table(&count, "", '\n', &error).text, nullptr);
    EXPECT_EQ(read_line_table(&count, nullptr, '\n', &error).text, nullptr);
    EXPECT_EQ(read_line_table(nullptr, "x", '\n', &error).text, nullptr);
    EXPECT_EQ(read_line_table(&count, "/nonexistent/sintesi/page.svg", '\n', &error).text, nullptr);
    EXPECT_EQ(error, ENOENT);
    // A folder opens on some systems but cannot be read: a failure, not an
    // empty page.
    sintesi_test::TempFolder folder("line-table-folder");
    ASSERT_FALSE(folder.path.empty());
    EXPECT_EQ(read_line_table(&count, folder.path.string().c_str(), '\n', &error).text, nullptr);
    EXPECT_NE(error, 0);
    // A file whose size alone passes what the 32-bit counts allow, from the
    // first size that cannot fit, is refused unread. These are sparse: a
    // whole page, a Ctrl-Z, then nothing up to 4 or 5 GiB. Read, such a file
    // would take its size in memory and give the page, which text mode ends
    // at the Ctrl-Z.
    for (std::uintmax_t size : {std::uintmax_t{0xFFFFFFFE}, std::uintmax_t{5} << 30}) {
        const std::filesystem::path huge = folder.path / "grande.svg";
        std::ofstream(huge, std::ios::binary) << "<svg xmlns=\"http://www.w3.org/2000/svg\">\n</svg>\n\x1a";
        std::filesystem::resize_file(huge, size);
        EXPECT_EQ(read_line_table(&count, huge.string().c_str(), '\n', &error).text, nullptr) << size;
        EXPECT_EQ(error, EFBIG) << size;
        TagSet tags;
        AcquireNote note;
        EXPECT_EQ(acquire_tags(huge.string().c_str(), &tags, &note), 0) << size;
        EXPECT_TRUE(note.too_large) << size;
        release_tags(&tags);
        std::filesystem::remove(huge);
    }
    EXPECT_EQ(count, 77u);
}

#ifdef _WIN32
// A page that another program holds open without sharing it is a file in
// use, not one the user may not read.
TEST(LineTable, APageHeldOpenByAnotherProgramIsInUse) {
    sintesi_test::TempFolder folder("line-table-held");
    ASSERT_FALSE(folder.path.empty());
    const fs::path page = folder.path / "page.svg";
    std::ofstream(page) << "<svg>\n";
    HANDLE held = CreateFileW(page.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::uint32_t count = 0;
    int error = 0;
    EXPECT_EQ(read_line_table(&count, page.string().c_str(), '\n', &error).text, nullptr);
    EXPECT_EQ(error, EBUSY);
    CloseHandle(held);
}
#endif

// The cases of text-mode reading, from a file as from memory.
TEST(LineTable, FilesSplitAsTextHeldInMemory) {
    sintesi_test::TempFolder folder("line-table-cases");
    ASSERT_FALSE(folder.path.empty());
    fs::path p = folder / "righe.txt";
    for (const std::string &bytes : {std::string("a\r\nb\r\n\r"), std::string("a\nb\x1a" "c\nd"),
                                    std::string("a\nb\0c\nd\ne", 9), std::string()}) {
        {
            std::ofstream out(p, std::ios::binary);
            out << bytes;
        }
        std::uint32_t count = 0;
        LineTable t = read_line_table(&count, p.string().c_str(), '\n');
        ASSERT_NE(t.text, nullptr);
        Lines from_memory = lines_of(bytes);
        EXPECT_EQ(count, from_memory.count);
        for (std::uint32_t i = 0; i < count && i < from_memory.count; ++i)
            EXPECT_EQ(t.line[i] ? t.line[i] : "<absent>", from_memory.text[i]) << testing::PrintToString(bytes);
        std::free(t.text);
    }
}

TEST(LineTable, ReadsAFileOnceInFull) {
    sintesi_test::TempFolder folder("line-table");
    ASSERT_FALSE(folder.path.empty());
    fs::path p = folder / "righe.txt";
    std::string big(300000, 'x');
    {
        std::ofstream out(p, std::ios::binary);
        out << "uno\r\ndue\n" << big;
    }
    std::uint32_t count = 0;
    LineTable t = read_line_table(&count, p.string().c_str(), '\n');
    ASSERT_NE(t.text, nullptr);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(t.line[0], "uno");
    EXPECT_STREQ(t.line[1], "due");
    EXPECT_EQ(std::strlen(t.line[2]), big.size());
    std::free(t.text);
}

// Parsing a source held in memory; the TagSet is released by the fixture.
struct Parsed {
    TagSet tags;
    AcquireNote note;
    int result = 0;
    explicit Parsed(const std::string &source) {
        result = acquire_tags_from_memory(source.data(), source.size(), &tags, &note);
    }
    ~Parsed() { release_tags(&tags); }
    const TagRecord &at(std::uint32_t i) const { return tags.records[i]; }
};

const std::string head = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<title>t</title>\n";

// The source is refused, naming `line` as the first that the copy cannot
// keep (0 when the refusal names none), for `refusal` where one is given.
void expect_refused(const std::string &source, std::uint32_t line, Refusal refusal = Refusal::None) {
    Parsed p(source);
    EXPECT_EQ(p.result, 0) << testing::PrintToString(source);
    if (refusal != Refusal::None) {
        EXPECT_EQ(p.note.refusal, refusal) << testing::PrintToString(source);
    }
    EXPECT_EQ(p.note.refused_line, line) << testing::PrintToString(source);
    EXPECT_EQ(p.tags.line_table.text, nullptr) << testing::PrintToString(source);
}

TEST(TagParser, SizeBudgetCountsEveryLine) {
    // Lines of 5, 0, 12 and 6 characters, and the empty last one.
    Parsed p("<svg>\n\n<path d=\"\"/>\n</svg>\n");
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.tags.size_budget, 5u + 2 + 0 + 2 + 12 + 2 + 6 + 2 + 0 + 2);
    EXPECT_EQ(p.tags.record_count, 1u);
    EXPECT_EQ(p.tags.header_count, 2u);  // the blank line stays in the header
}

// Only a page is converted: a text whose first line that is not blank opens
// an SVG document, with its svg start tag in the header, ending with the
// root's end tag.
TEST(TagParser, RefusesWhatIsNoWholePage) {
    const std::string page = head + "<path class=\"Note\" d=\"M0,0 L1,1\"/>\n</svg>\n";
    const struct {
        std::string source;
        Refusal refusal;
        std::uint32_t line;
    } cases[] = {
        {"", Refusal::NotAPage, 0},
        {"\n  \n", Refusal::NotAPage, 0},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), Refusal::NotAPage, 0},
        {std::string("\x1f\x8b\x08\0\0\0\0\0", 8), Refusal::NotAPage, 0},
        {"Caro Mario,\nti mando la pagina.\n", Refusal::NotAPage, 0},
        {"<html>\n<svg>\n</svg>\n</html>\n", Refusal::NotAPage, 0},
        {"<!DOCTYPE html>\n<html>\n<svg>\n</svg>\n</html>\n", Refusal::NotAPage, 0},
        // Not one element a line: all on one line, or line ends of CR alone.
        {"<?xml version=\"1.0\"?>\r<svg>\r<path class=\"Note\" d=\"M0\"/>\r</svg>\r", Refusal::RootClosedInHeader, 1},
        {"<!-- a -->\n<!-- b -->\n<!-- c -->\n", Refusal::NotAPage, 0},
        // A page whose svg start tag begins after the header's three lines.
        {"<?xml version=\"1.0\"?>\n<!-- a -->\n<!-- b -->\n<svg>\n</svg>\n", Refusal::RootTagLate, 4},
        {"<?xml version=\"1.0\"?>\n<!-- Licenza:\nCC BY 4.0\n\n-->\n<svg width=\"1\">\n</svg>\n", Refusal::RootTagLate, 6},
        {"<?xml version=\"1.0\"?>\n<!-- Licenza:\nesempio: <svg>\n-->\n<svg width=\"1\">\n</svg>\n", Refusal::RootTagLate, 5},
        // A document type's declarations before it are named as such.
        {"<?xml version=\"1.0\"?>\n<!-- a\nb\nc -->\n<!DOCTYPE svg [ <!ENTITY a \"b\"> ]>\n<svg>\n</svg>\n", Refusal::LineNotKept, 5},
        // ... but no page where something else comes before it, or nothing.
        {"<?xml version=\"1.0\"?>\n<path class=\"Note\" d=\"M0\"/>\n<svg>\n</svg>\n", Refusal::NotAPage, 0},
        {"<!-- a -->\n<!-- b -->\n<!-- c -->\n<!-- <svg> -->\n", Refusal::NotAPage, 0},
        {"<!DOCTYPE html>\n<!-- a -->\n<!-- b -->\n<html><svg></svg></html>\n", Refusal::NotAPage, 0},
        {"<?xml-stylesheet href=\"a.css\"?>\nciao\n", Refusal::NotAPage, 0},
        {"<path class=\"Note\" d=\"M0\"/>\n</svg>\n", Refusal::NotAPage, 0},
        {"<?xml version=\"1.0\"?>\n<svg>\n", Refusal::Truncated, 3},
        {page.substr(0, page.size() - 7), Refusal::Truncated, 5},
        {page.substr(0, page.size() - 3), Refusal::Truncated, 5},
        {std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), Refusal::Utf16, 0},
        {std::string("\xFE\xFF\0<\0s\0v\0g", 10), Refusal::Utf16, 0},
        // A document type's declarations would apply to the copy's lines.
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY nero \"#000000\"> ]>\n<svg>\n</svg>\n",
         Refusal::LineNotKept, 2},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE svg\n [ <!ATTLIST path fill CDATA \"red\"> ]>\n<svg>\n</svg>\n",
         Refusal::LineNotKept, 2},
        // A comment over several lines after the run is no end tag.
        {head + "<path class=\"Note\" d=\"M0\"/>\n<!--\n</svg>\n-->\n", Refusal::Truncated, 8},
        {head + "<path class=\"Note\" d=\"M0\"/>\n<!-- </svg> <!--\n-->\n", Refusal::Truncated, 7},
        {head + "<path class=\"Note\" d=\"M0\"/>\n\x1a</svg>\n", Refusal::CutByCtrlZ, 5},
        {head + "<path class=\"No\x1ate\" d=\"M0\"/>\n</svg>\n", Refusal::CutByCtrlZ, 4},
        {std::string("<svg>\n<desc>a\0b</desc>\n<path d=\"x\"/>\n</svg>\n", 39), Refusal::LineNotKept, 2},
        {std::string("<svg>\n<path d=\"x\"/>\n</svg>\0\n", 29), Refusal::LineNotKept, 3},
    };
    for (const auto &c : cases) expect_refused(c.source, c.line, c.refusal);
    const std::string before_end = page.substr(0, page.size() - 7);
    // What opens a page: the declaration (after a byte order mark too), a
    // comment, or the svg start tag itself; a Ctrl-Z after the end is the
    // end of an old text file.
    for (const std::string &source : std::vector<std::string>{page, "\xEF\xBB\xBF" + page, "\n<!-- x -->\n<svg>\n</svg>\n", "<svg>\n</svg>\n<!-- fine -->\n\n",
                                                             page + "\x1a", page + "<!--\nrivisto il 3 gennaio\n-->\n",
                                                             page.substr(0, page.size() - 1) + "<!-- nota -->\n",
                                                             page + "<!-- a --> <!--\nb -->\n", page + "<!-- <!-- -->\n",
                                                             "<?xml version=\"1.0\"?>\n<!DOCTYPE svg []>\n" + page.substr(page.find('\n') + 1),
                                                             "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"svg11.dtd\">\n" + page.substr(page.find('\n') + 1),
                                                             "<?xml version=\"1.0\"?>\n<!DOCTYPE svg SYSTEM \"svg[1.1].dtd\">\n" + page.substr(page.find('\n') + 1),
                                                             // text of dropped elements that only looks like markup
                                                             before_end + "<desc><![CDATA[ <style> ]]></desc>\n</svg>\n",
                                                             before_end + "<metadata>\n<!-- </metadata> <style> -->\n<dc:title>T</dc:title>\n</metadata>\n</svg>\n",
                                                             before_end + "<metadata><metadata>a</metadata><?nota ?></metadata>\n</svg>\n",
                                                             // tags and instructions over several lines
                                                             before_end + "<metadata>\n<rdf:RDF a=\"x\"\n  b='>'>\n</rdf:RDF><?pi a\nb?>\n</metadata>\n</svg>\n",
                                                             // an id in a header line, which the copy keeps
                                                             "<svg>\n<title>P <tspan id=\"t1\">x</tspan></title>\n<path class=\"Note\" d=\"M0\"/>\n</svg>\n"}) {
        Parsed p(source);
        EXPECT_EQ(p.result, 1) << testing::PrintToString(source) << " refused at " << p.note.refused_line;
    }
}

// The line named is the first in the file that the copy cannot keep,
// wherever it stands, and a compact copy is told apart.
TEST(TagParser, NamesTheFirstLineThatCannotBeKept) {
    const std::string copy = "<?xml version=\"1.0\"?>\n<svg>\n<defs>\n<path id=\"0\" d=\"M0\"/>\n</defs>\n"
                             "<g class=\"Note\">\n<use href=\"#0\" />\n</g>\n</svg>\n";
    const struct {
        std::string source;
        Refusal refusal;
        std::uint32_t line;
    } cases[] = {
        {head + "<path class=\"Note\" d='M0'/>\n<image href=\"a.png\"/>\n</svg>\n", Refusal::RunLineNotPlain, 4},
        // A run line left open would hold the lines after it.
        {head + "<path class=\"Note\" d=\"M0\">\n<path class=\"Note\" d=\"M1\"/>\n</path>\n</svg>\n",
         Refusal::RunLineNotPlain, 4},
        {head + "<image href=\"a.png\"/>\n<path class=\"Note\" d='M0'/>\n</svg>\n", Refusal::LineNotKept, 4},
        {"<svg>\n  <rect/>\n</svg>\n", Refusal::LineNotKept, 2},
        {"<svg>\n<path d=\"x\"/>\n<?xml-stylesheet href=\"s.css\"?>\n</svg>\n", Refusal::StyleSheet, 3},
        {"<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"s.css\"?>\n<svg>\n<path d=\"x\"/>\n</svg>\n",
         Refusal::StyleSheet, 2},
        {"<?xml-stylesheet href=\"s.css\"?>\n<svg>\n<path d=\"x\"/>\n</svg>\n", Refusal::StyleSheet, 1},
        // A style sheet inside an element the copy drops, before the run,
        // on a later line of it, or after the run: renderers apply it.
        {head + "<desc><style>path{fill:red}</style></desc>\n<path class=\"Note\" d=\"M0\"/>\n</svg>\n",
         Refusal::StyleSheet, 4},
        {head + "<metadata>\n<style type=\"text/css\">.Note{fill:red}</style>\n</metadata>\n"
                "<path class=\"Note\" d=\"M0\"/>\n</svg>\n",
         Refusal::StyleSheet, 5},
        {head + "<path class=\"Note\" d=\"M0\"/>\n<title>T<style>.Note{fill:red}</style></title>\n</svg>\n",
         Refusal::StyleSheet, 5},
        {head + "<metadata><s:style xmlns:s=\"http://www.w3.org/2000/svg\">.Note{fill:red}</s:style></metadata>\n"
                "<path class=\"Note\" d=\"M0\"/>\n</svg>\n",
         Refusal::StyleSheet, 4},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\">\n<s:style xmlns:s=\"http://www.w3.org/2000/svg\">.Note{fill:red}"
         "</s:style>\n<path class=\"Note\" d=\"M0\"/>\n</svg>\n",
         Refusal::StyleSheet, 2},
        // What the content of a dropped element holds is read as XML reads
        // it: an end tag or a comment written in a character data section
        // is text, and hides no style sheet after it; a style sheet
        // instruction is one; an element with an id may be drawn elsewhere
        // through a reference (a gradient).
        {head + "<path class=\"Note\" d=\"M0\"/>\n<title><![CDATA[</title><!--]]><style>path{fill:red}</style>-->"
                "</title>\n</svg>\n",
         Refusal::StyleSheet, 5},
        {head + "<path class=\"Note\" d=\"M0\"/>\n<title><?xml-stylesheet href=\"s.css\"?></title>\n</svg>\n",
         Refusal::StyleSheet, 5},
        {head + "<desc><![CDATA[</desc><!--]]>-->\n<path class=\"Note\" d=\"M0\"/>\n</desc>\n</svg>\n",
         Refusal::LineNotKept, 4},
        {head + "<metadata>\n<linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient>\n</metadata>\n"
                "<path class=\"Note\" fill=\"url(#g)\" d=\"M0\"/>\n</svg>\n",
         Refusal::LineNotKept, 5},
        {head + "<path class=\"Note\" d=\"M0\"/>\n<desc><clipPath id = 'c'><rect/></clipPath></desc>\n</svg>\n",
         Refusal::LineNotKept, 5},
        {head + "<path class=\"Note\" d=\"M0\"/>\n<metadata><linearGradient\n  id=\"g\"/>\n</metadata>\n</svg>\n",
         Refusal::LineNotKept, 6},
        {head + "<path class=\"Note\" d=\"M0\"/>\n<metadata><linearGradient id=\n\"g\"/>\n</metadata>\n</svg>\n",
         Refusal::LineNotKept, 5},
        {head + "<path class=\"Note\" d=\"M0\"/>\n<metadata><linearGradient id\n=\"g\"/>\n</metadata>\n</svg>\n",
         Refusal::LineNotKept, 5},
        {"<svg>\n<title><![CDATA[a>b</title><style>x{}</style>]]></title><style>y{}</style>\n<path d=\"x\"/>\n</svg>\n",
         Refusal::StyleSheet, 2},
        {copy, Refusal::AlreadyCompact, 3},
        {"<svg>\n<defs>\n</defs>\n</svg>\n", Refusal::AlreadyCompact, 2},
        {"<svg>\n<defs>\n<linearGradient id=\"g\"/>\n</defs>\n</svg>\n", Refusal::LineNotKept, 2},
        // A processing instruction after the end tag: the page is whole,
        // and the instruction is named.
        {"<svg>\n<path d=\"x\"/>\n</svg>\n<?editor nota?>\n\n", Refusal::LineNotKept, 4},
        // Text or an element after the end tag: named the same way.
        {"<svg>\n<path d=\"x\"/>\n</svg>\n<!-- c -->\nresto\n", Refusal::LineNotKept, 5},
        {"<svg>\n<path d=\"x\"/>\n</svg>\n</g>\n", Refusal::LineNotKept, 4},
        {"<svg>\n</svg>\nresto\n", Refusal::LineNotKept, 3},
    };
    for (const auto &c : cases) expect_refused(c.source, c.line, c.refusal);
}

// A refusal tells where the root's start tag begins, so that a reason can
// tell the root from a nested page; 0 where reading stopped before it.
TEST(TagParser, RefusalsTellWhereTheRootBegins) {
    EXPECT_EQ(Parsed(head + "<svg x=\"5\"/>\n</svg>\n").note.root_line, 2u);
    EXPECT_EQ(Parsed("<svg\n width=\"1\">\n<image/>\n</svg>\n").note.root_line, 1u);
    EXPECT_EQ(Parsed("Caro Mario,\n").note.root_line, 0u);
}

TEST(TagParser, ReadsKindClassAndValues) {
    Parsed p(head +
             "<path class=\"Note\" id=\"Beam\" fill=\"\" fill-rule=\"evenodd\" stroke-width=\"2\" d=\"M0 0\" "
             "transform=\"t\"/>\n"
             "<path class=\"NoteDot\" d=\"A\" d=\"B\" points=\"p\"/>\n"
             "<path class=\"Lyrics\" stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"bevel\"/>\n"
             "<path fill=\"x\" fill=\"Beam\" d=\"M0\"/>\n"
             "</svg>\n");
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(p.tags.record_count, 4u);
    const TagRecord &a = p.at(0);  // Beam (4) wins over Note (12): earlier in the table
    EXPECT_EQ(a.kind, TagKind::Path);
    EXPECT_EQ(a.class_index, 4);
    ASSERT_NE(a.fill, nullptr);
    EXPECT_STREQ(a.fill, "");  // present and empty
    EXPECT_STREQ(a.fill_rule, "evenodd");
    EXPECT_STREQ(a.stroke_width, "2");
    EXPECT_EQ(a.stroke, nullptr);
    EXPECT_STREQ(a.d, "M0 0");
    EXPECT_STREQ(a.transform, "t");
    EXPECT_STREQ(a.line, "<path class=");  // the line reads up to its first quote
    EXPECT_EQ(a.ref_id, 0);
    const TagRecord &b = p.at(1);
    EXPECT_EQ(b.class_index, 13);
    EXPECT_STREQ(b.d, "A");  // the first occurrence gives the value
    EXPECT_STREQ(b.points, "p");
    const TagRecord &c = p.at(2);
    EXPECT_EQ(c.class_index, 23);  // a class outside the table
    EXPECT_STREQ(c.stroke, "#000");
    EXPECT_STREQ(c.stroke_linecap, "round");
    EXPECT_STREQ(c.stroke_linejoin, "bevel");
    const TagRecord &d = p.at(3);  // a repeated value still names the class
    EXPECT_EQ(d.class_index, 4);
    EXPECT_STREQ(d.fill, "x");
}

TEST(TagParser, KeepsRecordsInSourceOrder) {
    Parsed p(head +
             "<path class=\"Note\" d=\"1\"/>\n"
             "<polyline class=\"Stem\" points=\"2\"/>\n"
             "<path class=\"Beam\" d=\"3\"/>\n"
             "<path class=\"Note\" d=\"4\"/>\n"
             "<path class=\"Beam\" d=\"5\"/>\n"
             "</svg>\n");
    ASSERT_EQ(p.result, 1);
    std::vector<std::string> order;
    for (std::uint32_t i = 0; i < p.tags.record_count; ++i)
        order.push_back(p.at(i).points ? p.at(i).points : p.at(i).d);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    for (std::uint32_t i = 0; i < p.tags.record_count; ++i) EXPECT_EQ(p.at(i).ref_id, 0);
}

TEST(TagParser, LeadingUnclassedRecordsStayFirst) {
    Parsed p(head +
             "<path class=\"\" d=\"bg\"/>\n"
             "<path class=\"Lyrics\" d=\"bg2\"/>\n"
             "<polyline class=\"Stem\" points=\"s\"/>\n"
             "<path class=\"Text\" d=\"late\"/>\n"
             "</svg>\n");
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.tags.lead_count, 2u);
    EXPECT_STREQ(p.at(0).d, "bg");
    EXPECT_STREQ(p.at(1).d, "bg2");
    EXPECT_STREQ(p.at(2).points, "s");
}

TEST(TagParser, FindsTheRunWhereItStarts) {
    struct Case {
        std::string body;
        std::uint32_t records;
    } cases[] = {
        {"<path d=\"a\"/>\n<polyline points=\"b\"/>\n</svg>\n", 2},
        {"<path class=\"Note\" d=\"a\"/>\n<path class=\"Note\" d=\"b\"/>\n</svg>", 2},  // no final line feed
        {"<path d=\"a\"/>\n</svg>\n", 1},
        {"<desc>x</desc>\n<path d=\"a\"/>\n</svg>", 1},
    };
    for (const Case &c : cases) {
        Parsed p(head + c.body);
        EXPECT_EQ(p.result, 1) << c.body;
        EXPECT_EQ(p.tags.record_count, c.records) << c.body;
    }
    // Lines that only look like run lines begin no run; the copy would drop
    // them, so the source is refused there.
    for (const char *body : {"<pathd=\"a\"/>\n</svg>\n", "<Path d=\"a\"/>\n</svg>\n", "<path\td=\"a\"/>\n</svg>\n"})
        expect_refused(head + body, 4);
}

TEST(TagParser, PolylinePatternAnywhereMakesAPolyline) {
    // Inside a value, "<polyline " makes the line a polyline for the
    // pattern search but a path for its own tag: such a line cannot be
    // copied faithfully.
    expect_refused(head + "<path class=\"Note\" aria-label=\"<polyline \" d=\"a\"/>\n</svg>\n", 4);
}

TEST(TagParser, RefusesRunLinesThatCannotBeCopied) {
    const char *lines[] = {
        "<path class=\"Note\" d='M0 0'/>",                  // single quotes
        "<path class=\"Note\" d = \"M0 0\"/>",              // spaces around "="
        "<path class=\"Note\"\tfill=\"#000\" d=\"M0\"/>",   // a tab between attributes
        "<path class=\"Note\" d=\"M0\"/> <text>x</text>",   // more after the tag
        "<path class=\"Note\" d=\"M0\"",                    // no end of tag
        "<path title=\"x d=\" d=\"M0\"/>",                  // a value ending like a pattern
    };
    for (const char *line : lines) expect_refused(head + line + "\n</svg>\n", 4);
}

TEST(TagParser, KeepsLinesThatDrawNothingOutsideTheRun) {
    Parsed ok(head + "<desc>d</desc>\n\n<!-- a\n b -->\n<path d=\"x\"/>\n</g>\n</svg>\n<!-- x -->\n");
    EXPECT_EQ(ok.result, 1);
    struct Case {
        std::string body;
        std::uint32_t line;
    } refused[] = {
        {"<path d=\"x\"/>\n<text x=\"1\">a</text>\n</svg>\n", 5},
        {"<path d=\"x\"/>\n<g>\n</svg>\n", 5},
        {"<use href=\"#a\"/>\n<path d=\"x\"/>\n</svg>\n", 4},
        {"<path d=\"x\"/>\n</svg>\n<path d=\"y\"/>\n</svg>\n", 6},
        {"<path d=\"x\"/>\n</svg>\n</svg>\n", 6},
        {"</svg>\n<path d=\"x\"/>\n</svg>\n", 4},
        {"<path d=\"x\"/>\n<!-- never closed\n</svg>\n", 5},
    };
    for (const Case &c : refused) expect_refused(head + c.body, c.line);
    // In the header: a style sheet (it selects by class), an element left
    // open, the root closed. A line after the svg start tag that the header
    // cannot keep ends it there.
    const Case header[] = {
        {"<svg xmlns=\"http://www.w3.org/2000/svg\">\n<style>.Note{fill:red}</style>\n<path d=\"x\"/>\n</svg>\n", 2},
        {"<svg>\n<defs>\n<path d=\"x\"/>\n</svg>\n", 2},
        {"<svg><title>a</title><g>\n<path d=\"x\"/>\n</svg>\n", 1},
        {"<svg/>\n<path d=\"x\"/>\n</svg>\n", 1},
        {"<svg></svg>\n</svg>\n", 1},
    };
    for (const Case &c : header) expect_refused(c.body, c.line);
    Parsed closed("<svg><title>a</title><defs/><g></g>\n<path d=\"x\"/>\n</svg>\n");
    EXPECT_EQ(closed.result, 1);
    EXPECT_EQ(closed.tags.header_count, 1u);
    Parsed titled("<svg>\n<title>a</title> <!-- b -->\n<desc/>\n<path d=\"x\"/>\n</svg>\n");
    EXPECT_EQ(titled.result, 1);
    EXPECT_EQ(titled.tags.header_count, 3u);
}

TEST(TagParser, FailuresLeaveTheSetEmpty) {
    TagSet tags;
    AcquireNote note;
    EXPECT_EQ(acquire_tags("/nonexistent/sintesi.svg", &tags, &note), 0);
    EXPECT_EQ(note.error, ENOENT);
    EXPECT_EQ(tags.line_table.text, nullptr);
    EXPECT_EQ(tags.records, nullptr);
    EXPECT_EQ(acquire_tags(nullptr, &tags), 0);
    EXPECT_EQ(acquire_tags("x", nullptr), 0);
    release_tags(nullptr);  // harmless
    release_tags(&tags);
    release_tags(&tags);
    EXPECT_EQ(tags.line_count, 0u);
}

TEST(TagParser, FindAttribute) {
    const char *line = "<path id=\"1\" fill-rule=\"x\" fill=\"#f00\" d=\"M\"/>";
    EXPECT_STREQ(find_attribute(line, " fill=\""), "#f00\" d=\"M\"/>");
    EXPECT_STREQ(find_attribute(line, " d=\""), "M\"/>");  // " id=" does not match " d="
    EXPECT_EQ(find_attribute(line, " stroke=\""), nullptr);
    EXPECT_EQ(find_attribute(nullptr, " d=\""), nullptr);
}

}  // namespace
