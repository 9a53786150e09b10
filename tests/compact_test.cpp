// Compact document writer: value normalisation, group style, shared
// outlines, document assembly and the atomic store of the copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "acquire/tag_parser.h"
#include "compact/document.h"
#include "compact/group_style.h"
#include "compact/normalise.h"
#include "compact/output_file.h"
#include "compact/shared_defs.h"
#include "tests/temp_folder.h"

namespace {

using namespace sintesi;
namespace fs = std::filesystem;

std::string shortened(std::string s) {
    shorten_colour(s.data());
    return s.c_str();
}
std::string trimmed(std::string s) {
    trim_number(s.data());
    return s.c_str();
}

TEST(Normalise, ShortenColour) {
    const std::pair<const char *, const char *> cases[] = {
        {"#aabbcc", "#abc"}, {"#000000", "#000"}, {"#ffffff", "#fff"}, {"#AABBCC", "#ABC"},
        {"#aAbbcc", "#aAbbcc"}, {"#aabbcd", "#aabbcd"}, {"#a1b2c3", "#a1b2c3"}, {"#aabbc", "#aabbc"},
        {"#aabbccdd", "#aabbccdd"}, {"aabbccd", "aabbccd"}, {"#gghhii", "#ghi"}, {"none", "none"},
        {"#abc", "#abc"}, {"", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(shortened(in), out) << in;
    EXPECT_EQ(shorten_colour(nullptr), nullptr);
}

TEST(Normalise, TrimNumber) {
    const std::pair<const char *, const char *> cases[] = {
        {"1.500", "1.5"}, {"1.50000000", "1.5"}, {"2.00000000", "2"}, {"0.50", "0.5"}, {"0.000", "0"},
        {"0.0", "0"}, {"-0.0", "-0"}, {"10.", "10"}, {".", "0"}, {".000", "0"}, {"10", "10"},
        {"100", "100"}, {"0", "0"}, {"1.05", "1.05"}, {"0.00000001", "0.00000001"}, {"", ""},
        {"1.0e10", "1.0e10"}, {"2.50E+00", "2.50E+00"},  // exponents are never trimmed
    };
    for (auto [in, out] : cases) EXPECT_EQ(trimmed(in), out) << in;
    EXPECT_EQ(trim_number(nullptr), nullptr);
}

TEST(GroupStyle, ColourNumbersReadLikeA32BitStrtoul) {
    const std::pair<const char *, std::uint32_t> cases[] = {
        {"#ff0000", 0xFF0000}, {"#FF0000", 0xFF0000}, {"#fff", 0xFFF}, {"none", no_colour},
        {"", no_colour}, {"#", 0}, {"red", 0xED}, {"# 0x1A", 0x1A}, {"#0x", 0},
        {"#-1", 0xFFFFFFFF}, {"#-FFFFFFFF", 1}, {"#100000000", no_colour}, {"#FFFFFFFF", no_colour},
        {"#zz", 0}, {"xabcdefg", 0xABCDEF},
    };
    for (auto [text, number] : cases) EXPECT_EQ(colour_number(text), number) << text;
    EXPECT_EQ(colour_number(nullptr), no_colour);
}

TEST(GroupStyle, WidthNumbersAreDecimalOnly) {
    const std::pair<const char *, double> cases[] = {
        {"1.5", 1.5}, {"  +2", 2}, {"-3", -3}, {".5", 0.5}, {"5.", 5}, {"2px", 2}, {"1e2", 100},
        {"1e", 1}, {"1.5E-1", 0.15}, {"0x10", 0}, {"inf", 0}, {"nan", 0}, {"infinity", 0},
        {"abc", 0}, {"", 0}, {"none", -1}, {"1,5", 1}, {"1e-400", 0},
    };
    for (auto [text, number] : cases) EXPECT_DOUBLE_EQ(width_number(text), number) << text;
    EXPECT_TRUE(std::isinf(width_number("1e400")));
    EXPECT_EQ(width_number(nullptr), -1);
}

TEST(GroupStyle, ModesPreferTheFirstLongestRun) {
    const std::uint32_t a[] = {1, 2, 2, 3, 3};
    EXPECT_EQ(colour_mode(a, 5), 2u);
    const std::uint32_t b[] = {7};
    EXPECT_EQ(colour_mode(b, 1), 7u);
    const std::uint32_t c[] = {0, 5, 5, no_colour, no_colour, no_colour};
    EXPECT_EQ(colour_mode(c, 6), no_colour);
    const double w[] = {-1, -1, 0.5, 0.5, 2};
    EXPECT_EQ(width_mode(w, 5), -1);
    const double v[] = {0.5, 1, 1};
    EXPECT_EQ(width_mode(v, 3), 1);
}

// Records built from attribute texts; null means absent. Texts are kept
// writable because element_overrides rewrites them in place.
struct Group {
    std::vector<std::vector<char>> storage;
    std::vector<TagRecord> records;
    char *keep(const char *text) {
        if (!text) return nullptr;
        storage.emplace_back(text, text + std::strlen(text) + 1);
        return storage.back().data();
    }
    void add(const char *fill, const char *stroke, const char *width = nullptr, const char *linecap = nullptr,
             const char *linejoin = nullptr, const char *fill_rule = nullptr) {
        storage.reserve(256);
        TagRecord r{};
        r.kind = TagKind::Path;
        r.class_index = 12;
        r.fill = keep(fill);
        r.stroke = keep(stroke);
        r.stroke_width = keep(width);
        r.stroke_linecap = keep(linecap);
        r.stroke_linejoin = keep(linejoin);
        r.fill_rule = keep(fill_rule);
        records.push_back(r);
    }
    GroupStyle style() const { return select_group_style(records.data(), records.size()); }
};

TEST(GroupStyle, ColourStatistic) {
    struct Case {
        std::vector<const char *> strokes;
        const char *group;
    } cases[] = {
        {{"#000000"}, "#000"},
        {{"#000000", "#000000", "none"}, "#000"},
        {{"none", "none", "#000000"}, "none"},     // "none" is a value of its own
        {{"#000000", nullptr}, ""},                // not every element has one
        {{"#ff0000", "#0000ff"}, "#00f"},          // a tie: the smaller number
        {{"#FF0000", "#FF0000"}, "#f00"},
        {{"#123456", "#123456"}, "#123456"},
        {{"#1000000"}, ""},                        // beyond six digits
        {{"#fff", "#fff"}, ""},                    // only plain six-digit colours give a value
        {{"#000000", "red"}, ""},
        {{"#00000a", "#00000b", "#00000c", "#00000d", "#00000e", "#00000f", "#000010", "#000011",
          "#000012", "#000013", "#000014", "#000015", "#000016", "#000017", "#000018", "#00000c",
          "#000019", "#00000b"},
         "#00000b"},                               // many distinct values: sorted, a tie
    };
    for (const Case &c : cases) {
        Group g;
        for (const char *s : c.strokes) g.add("#000000", s);
        EXPECT_STREQ(g.style().stroke, c.group) << testing::PrintToString(c.strokes);
    }
}

TEST(GroupStyle, WidthStatistic) {
    struct Case {
        std::vector<const char *> widths;
        const char *group;
    } cases[] = {
        {{"1.5"}, "1.5"},
        {{"0.5", "0.50", "1"}, "0.5"},
        {{"2", "none"}, ""},   // -1 of "none" wins the tie
        {{"0", "0"}, ""},
        {{"2", nullptr}, ""},
        {{"1e22"}, ""},        // its fixed text needs 32 characters
        {{"1e21"}, "1000000000000000000000"},
        {{"0.123456789"}, "0.12345679"},
    };
    for (const Case &c : cases) {
        Group g;
        for (const char *w : c.widths) g.add(nullptr, nullptr, w);
        EXPECT_STREQ(g.style().stroke_width, c.group) << testing::PrintToString(c.widths);
    }
}

TEST(GroupStyle, KeywordMajority) {
    struct Case {
        std::vector<const char *> caps, joins, rules;
        const char *cap, *join, *rule;
    } cases[] = {
        {{"round", "round", "butt", "butt", "square"}, {}, {}, "butt", "", ""},
        {{"square", "round"}, {}, {}, "round", "", ""},
        {{"Round"}, {}, {}, "", "", ""},
        {{}, {"bevel", "round", "round"}, {}, "", "round", ""},
        {{}, {}, {"evenodd", "nonzero"}, "", "", "nonzero"},
        {{}, {}, {"evenodd", "evenodd", "nonzero"}, "", "", "evenodd"},
    };
    for (const Case &c : cases) {
        Group g;
        std::size_t n = std::max({c.caps.size(), c.joins.size(), c.rules.size()});
        for (std::size_t i = 0; i < n; ++i)
            g.add(nullptr, nullptr, nullptr, i < c.caps.size() ? c.caps[i] : nullptr,
                  i < c.joins.size() ? c.joins[i] : nullptr, i < c.rules.size() ? c.rules[i] : nullptr);
        GroupStyle s = g.style();
        EXPECT_STREQ(s.stroke_linecap, c.cap);
        EXPECT_STREQ(s.stroke_linejoin, c.join);
        EXPECT_STREQ(s.fill_rule, c.rule);
    }
    const char *caps[] = {"butt", "round", "square"};
    Group none;
    none.add(nullptr, nullptr);
    EXPECT_EQ(keyword_majority(none.records.data(), 1, 3, caps, 3), nullptr);
}

TEST(GroupStyle, OnlyPlainTextsAreRewritten) {
    // Rewriting must never change what a renderer draws: texts it would read
    // otherwise, or reject, stay as they are.
    const std::pair<const char *, const char *> widths[] = {
        {"1.500", "1.5"}, {"-.0", "0"}, {"+.00", "0"}, {"+.5", "+.5"}, {"2.", "2."}, {".", "."},
        {"1.50e1", "1.50e1"}, {"1.50px", "1.50px"},
    };
    for (auto [in, out] : widths) {
        Group g;
        g.add(nullptr, nullptr, in);
        g.add(nullptr, nullptr, nullptr);  // no group value: the element keeps its own
        GroupStyle s = g.style();
        EXPECT_EQ(element_overrides(s, g.records[0]), unsigned(StyleStrokeWidth)) << in;
        EXPECT_STREQ(g.records[0].stroke_width, out) << in;
    }
    const std::pair<const char *, const char *> colours[] = {
        {"#AABBCC", "#ABC"}, {"#gghhii", "#gghhii"}, {"#aabbc", "#aabbc"}, {"none", "none"},
    };
    for (auto [in, out] : colours) {
        Group g;
        g.add(in, nullptr);
        g.add(nullptr, nullptr);
        element_overrides(g.style(), g.records[0]);
        EXPECT_STREQ(g.records[0].fill, out) << in;
    }
    // A keyword outside the table gives the group no value.
    Group k;
    k.add(nullptr, nullptr, nullptr, "round");
    k.add(nullptr, nullptr, nullptr, "Round");
    EXPECT_STREQ(k.style().stroke_linecap, "");
}

TEST(GroupStyle, ElementOverridesRepeatOnlyWhatDiffers) {
    Group g;
    g.add("#FF0000", "#000000", "1.50");
    g.add("#FF0000", "none", "1.5");
    g.add("", "#000000", "2");
    GroupStyle s = g.style();
    EXPECT_STREQ(s.fill, "");  // one fill is empty
    EXPECT_STREQ(s.stroke, "#000");
    EXPECT_STREQ(s.stroke_width, "1.5");
    EXPECT_EQ(element_overrides(s, g.records[0]), unsigned(StyleFill));
    EXPECT_STREQ(g.records[0].fill, "#F00");  // own value kept, in its short form
    EXPECT_STREQ(g.records[0].stroke_width, "1.5");
    EXPECT_EQ(element_overrides(s, g.records[1]), unsigned(StyleFill | StyleStroke));
    EXPECT_EQ(element_overrides(s, g.records[2]), unsigned(StyleStrokeWidth));
    // Normalising twice changes nothing.
    EXPECT_EQ(element_overrides(s, g.records[0]), unsigned(StyleFill));
}

// A TagSet parsed from a page written line by line.
struct Page {
    TagSet tags;
    explicit Page(const std::vector<std::string> &run) {
        std::string src = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<title>t</title>\n";
        for (const auto &l : run) src += l + "\n";
        src += "</svg>\n";
        EXPECT_EQ(acquire_tags_from_memory(src.data(), src.size(), &tags), 1);
    }
    ~Page() { release_tags(&tags); }
    std::string compact() {
        DocumentText t;
        EXPECT_EQ(compose_compact_document(&tags, &t), 1);
        std::string s(t.data, t.length);
        release_document(&t);
        return s;
    }
};

TEST(SharedDefinitions, SharesOutlinesOfShareableClassesOnly) {
    Page p({"<path class=\"Stem\" d=\"A\"/>", "<path class=\"Note\" d=\"A\"/>", "<path class=\"Rest\" d=\"A\"/>",
            "<path class=\"Note\" d=\"\"/>", "<path class=\"Clef\" d=\"\"/>", "<path class=\"Lyrics\" d=\"A\"/>",
            "<path class=\"Clef\"/>", "<path class=\"Note\" d=\"A \"/>", "<polyline class=\"Note\" points=\"A\"/>"});
    assign_shared_ids(&p.tags);
    std::vector<std::pair<std::string, int>> got;
    for (std::uint32_t i = 0; i < p.tags.record_count; ++i) {
        const TagRecord &r = p.tags.records[i];
        std::string what = std::string(class_name[r.class_index < 23 ? r.class_index : 14]) +
                           (r.kind == TagKind::Use ? ":use" : r.kind == TagKind::Path ? ":path" : ":polyline");
        got.push_back({what, r.kind == TagKind::Polyline ? 0 : r.ref_id});
    }
    // Sorted: polyline Note; paths Clef(""), Clef(no d), Note A, Note "", Note "A ", Rest A,
    // Stem A, Lyrics A (class 23, shown as Page here).
    std::vector<std::pair<std::string, int>> want = {
        {"Note:polyline", 0}, {"Clef:use", 0}, {"Clef:path", -1}, {"Note:use", 1}, {"Note:use", 0},
        {"Note:use", 2},      {"Rest:use", 1}, {"Stem:path", -1}, {"Page:path", -1}};
    EXPECT_EQ(got, want);
}

TEST(SharedDefinitions, ManyDistinctOutlinesKeepArrayOrder) {
    std::vector<std::string> run;
    for (int i = 0; i < 5000; ++i) run.push_back("<path class=\"Note\" d=\"M" + std::to_string(i % 2500) + "\"/>");
    Page p(run);
    assign_shared_ids(&p.tags);
    for (std::uint32_t i = 0; i < p.tags.record_count; ++i) EXPECT_EQ(p.tags.records[i].ref_id, int(i % 2500));
}

// Two different outlines with one hash, made by undoing one round of the
// hash: both are 64 bytes long, the hash's first lane takes their words 0 and
// 4, and the second outline's word 4 brings that lane's state back to the
// first outline's.
std::pair<std::string, std::string> colliding_outlines() {
    auto round = [](std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        return h ^ (h >> 32);
    };
    auto printable = [](std::uint64_t w) {
        for (int k = 0; k < 8; ++k) {
            unsigned char c = static_cast<unsigned char>(w >> (8 * k));
            if (c < 0x20 || c == '"' || c == '<' || c == '>' || c == 0x7f) return false;
        }
        return true;
    };
    const std::uint64_t seed = 0x9E3779B97F4A7C15ull ^ 64;
    std::uint64_t a[8], b[8];
    std::memcpy(a, "M0 0 L1 1 L2 2 L3 3 L4 4 L5 5 L6 6 L7 7 L8 8 L9 9 L10 10 L11 11Z", 64);
    std::memcpy(b, a, 64);
    b[4] = 0;
    for (std::uint64_t n = 0; !printable(b[4]) || !printable(b[0]); ++n) {
        b[0] = 0x3030303030302030ull + (n % 10) + ((n / 10 % 10) << 8) + ((n / 100 % 10) << 16);
        b[0] += (n / 1000) << 32;
        b[4] = round(seed, a[0]) ^ a[4] ^ round(seed, b[0]);
    }
    return {std::string(reinterpret_cast<const char *>(a), 64), std::string(reinterpret_cast<const char *>(b), 64)};
}

// The ids of a page's records numbered by first outline, as a map does it.
std::vector<int> ids_by_first_outline(const std::vector<std::string> &outlines) {
    std::unordered_map<std::string, int> id;
    std::vector<int> ids;
    for (const auto &o : outlines) ids.push_back(id.emplace(o, static_cast<int>(id.size())).first->second);
    return ids;
}

// Outlines are numbered by their hashes first; two different outlines with
// one hash must still get ids of their own.
TEST(SharedDefinitions, DifferentOutlinesWithOneHashKeepTheirOwnIds) {
    auto [outline_a, outline_b] = colliding_outlines();
    ASSERT_NE(outline_a, outline_b);
    ASSERT_EQ(outline_hash(outline_a.data(), 64), outline_hash(outline_b.data(), 64));
    Page p({"<path class=\"Note\" d=\"" + outline_a + "\"/>", "<path class=\"Note\" d=\"" + outline_b + "\"/>",
            "<path class=\"Note\" d=\"" + outline_b + "\"/>", "<path class=\"Note\" d=\"" + outline_a + "\"/>"});
    assign_shared_ids(&p.tags);
    std::vector<int> ids;
    for (std::uint32_t i = 0; i < p.tags.record_count; ++i) ids.push_back(p.tags.records[i].ref_id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 1, 0}));
}

// A large page is numbered in parts side by side. New outlines appear all
// along it and most records repeat one first met parts before; the ids must
// follow the order of first records all the same, also when two different
// outlines with one hash lie in different parts, and the definitions come in
// the order of the ids.
TEST(SharedDefinitions, LargePagesNumberInArrayOrderAcrossParts) {
    const auto [outline_a, outline_b] = colliding_outlines();
    const std::string pad(90, '0');
    const int n = 150000;  // about 18 MB of source
    for (bool collide : {false, true}) {
        std::vector<std::string> outlines;
        for (int i = 0; i < n; ++i) {
            std::uint64_t key = i % 2 ? (std::uint64_t{2654435761u} * i) % (i / 2 + 1) : i / 2;
            std::string o = "M";
            o.append(std::to_string(key)).append(" ").append(pad);
            outlines.push_back(o);
        }
        if (collide) outlines[n / 10] = outline_a, outlines[n - 3] = outline_b, outlines[n - 1] = outline_a;
        std::vector<std::string> run;
        for (const auto &o : outlines) run.push_back("<path class=\"Note\" d=\"" + o + "\"/>");
        Page p(run);
        ASSERT_EQ(p.tags.record_count, std::uint32_t{n});
        const std::string out = p.compact();
        std::vector<int> ids, want = ids_by_first_outline(outlines);
        for (std::uint32_t i = 0; i < p.tags.record_count; ++i) ids.push_back(p.tags.records[i].ref_id);
        EXPECT_EQ(ids, want) << (collide ? "with" : "without") << " a colliding pair";
        std::string defs = "<defs>\n";
        for (int i = 0, next = 0; i < n; ++i)
            if (want[i] == next) defs += "<path id=\"" + std::to_string(next++) + "\" d=\"" + outlines[i] + "\"/>\n";
        defs += "</defs>\n";
        const std::size_t at = out.find("<defs>\n");
        EXPECT_EQ(out.substr(at, out.find("</defs>\n") + 8 - at), defs);
    }
}

TEST(Document, EmptyRunGivesHeaderAndEmptyDefinitions) {
    Page p({});
    EXPECT_EQ(p.compact(),
              "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<title>t</title>\n"
              "<defs>\n</defs>\n</svg>\n");
}

TEST(Document, PercentSignsAndLongCopiesPassUnchanged) {
    Page p({"<path class=\"Beam\" fill=\"#000000\" d=\"M0 0 %s %n %d\"/>", "<path d=\"\"/>"});
    std::string out = p.compact();
    EXPECT_NE(out.find("<path d=\"M0 0 %s %n %d\"/>\n"), std::string::npos);
    EXPECT_GT(out.size(), p.tags.size_budget);  // the copy outgrows the source: still complete
    EXPECT_EQ(out.substr(out.size() - 7), "</svg>\n");
}

// A large page is laid out in parts side by side. A page that repeats a
// small page's run many times must give the small page's copy with each
// group's element lines repeated as often: the group statistics, the shared
// outlines and their numbers do not change with repetition.
TEST(Document, LargePagesInPartsRepeatTheSmallPagesGroups) {
    const std::vector<std::string> run = {
        "<polyline class=\"StaffLines\" stroke=\"#000000\" stroke-width=\"0.75\" points=\"0,10 100,10\"/>",
        "<path class=\"Note\" transform=\"matrix(1,0,0,1,10,20)\" fill=\"#000000\" d=\"M0,0 L4,0 L4,3 Z\"/>",
        "<polyline class=\"Stem\" stroke=\"#000000\" stroke-width=\"0.50\" stroke-dasharray=\"2,1\" points=\"4,0 4,30\"/>",
        "<path class=\"Note\" transform=\"matrix(1,0,0,1,30,20)\" fill=\"#ff0000\" d=\"M0,0 L5,0 L5,3 Z\"/>",
        "<path class=\"Beam\" fill=\"none\" stroke=\"#000000\" d=\"M0,0 L9,9\"/>",
        "<path class=\"Clef\" transform=\"matrix(1,0,0,1,2,2)\" d=\"M1,1 C2,2 3,3 4,4\"/>",
        "<polyline class=\"StaffLines\" stroke=\"#000000\" stroke-width=\"0.80\" points=\"0,20 100,20\"/>",
        "<path class=\"Note\" transform=\"matrix(1,0,0,1,50,20)\" fill=\"#000000\" d=\"M0,0 L4,0 L4,3 Z\"/>",
    };
    Page small(run);
    std::istringstream lines(small.compact());
    std::string expected, line;
    std::vector<std::string> group;
    const int copies = 30000;  // about 20 MB of source
    while (std::getline(lines, line)) {
        if (line.rfind("<g", 0) == 0 || line == "</svg>") {
            expected += line + "\n";
        } else if (line == "</g>") {
            for (int k = 0; k < copies; ++k)
                for (const auto &element : group) expected += element + "\n";
            expected += line + "\n";
            group.clear();
        } else if (expected.find("</defs>") != std::string::npos) {
            group.push_back(line);
        } else {
            expected += line + "\n";
        }
    }
    std::vector<std::string> repeated;
    for (int k = 0; k < copies; ++k) repeated.insert(repeated.end(), run.begin(), run.end());
    Page large(repeated);
    std::string got = large.compact();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// On a large page a group's records are tallied in slices side by side; the
// style must still be that of the whole group, whose slices disagree here:
// the first 45% of each group would choose differently, one record at the
// end of a group leaves it without a stroke, and the parts (of about equal
// bytes) begin inside the groups.
TEST(Document, LargePagesChooseEachGroupsStyleFromAllItsRecords) {
    std::vector<std::string> run;
    const int n = 50000, stems = 20000;  // about 13 MB of source
    const std::string pad(60, '0');
    for (int i = 0; i < n; ++i)
        run.push_back(std::string("<polyline class=\"StaffLines\" ") + (i + 1 < n ? "stroke=\"#000000\" " : "") +
                      "stroke-width=\"" + (i < n * 45 / 100 ? "0.5" : "0.75") + "\" points=\"0," + std::to_string(i) +
                      " " + pad + "\"/>");
    for (int i = 0; i < stems; ++i)
        run.push_back("<polyline class=\"Stem\" stroke=\"#000000\" stroke-width=\"1\" points=\"0," + std::to_string(i) +
                      " " + pad + "\"/>");
    for (int i = 0; i < n; ++i)
        run.push_back(std::string("<path class=\"Note\" fill=\"") + (i < n * 45 / 100 ? "#ff0000" : "#000000") +
                      "\" d=\"M" + std::to_string(i) + " " + pad + "\"/>");
    Page large(run);
    std::string got = large.compact();
    std::vector<std::string> heads;
    std::istringstream lines(got);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("<g", 0) == 0) heads.push_back(line);
    EXPECT_EQ(heads, (std::vector<std::string>{"<g class=\"StaffLines\" stroke-width=\"0.75\">",
                                               "<g class=\"Stem\" stroke=\"#000\" stroke-width=\"1\">",
                                               "<g class=\"Note\" fill=\"#000\">"}));
    EXPECT_NE(got.find("<polyline stroke=\"#000\" points=\"0,49998 "), std::string::npos);
}

// The atomic store of the copy.
class StoreFile : public ::testing::Test {
  protected:
    sintesi_test::TempFolder folder{std::string("store-") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path &dir = folder.path;
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const fs::path &p, const std::string &s) {
        std::ofstream out(p, std::ios::binary);
        out << s;
    }
    std::size_t entries() {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

TEST_F(StoreFile, ReplacesOnlyWhenAskedAndLeavesNoTemporary) {
    fs::path target = dir / "copia.svg";
    WriteNote note;
    EXPECT_EQ(store_file(target.string().c_str(), "a\nb\n", 4, false, &note), 1);
#ifdef _WIN32
    EXPECT_EQ(read(target), "a\r\nb\r\n");
#else
    EXPECT_EQ(read(target), "a\nb\n");
#endif
    EXPECT_EQ(store_file(target.string().c_str(), "c", 1, false, &note), 0);
    EXPECT_TRUE(note.target_exists);
    EXPECT_EQ(read(target).substr(0, 1), "a");
    EXPECT_EQ(store_file(target.string().c_str(), "c", 1, true, &note), 1);
    EXPECT_EQ(read(target), "c");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(StoreFile, AFolderTargetFailsAndStaysAFolder) {
    fs::create_directories(dir / "cartella");
    WriteNote note;
    EXPECT_EQ(store_file((dir / "cartella").string().c_str(), "x", 1, true, &note), 0);
    EXPECT_EQ(note.error, EISDIR);
    EXPECT_TRUE(fs::is_directory(dir / "cartella"));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(StoreFile, MissingFolderFails) {
    WriteNote note;
    EXPECT_EQ(store_file((dir / "manca" / "copia.svg").string().c_str(), "x", 1, true, &note), 0);
    EXPECT_EQ(note.error, ENOENT);
}

#ifndef _WIN32
TEST_F(StoreFile, PermissionsFollowTheTargetOrTheUmask) {
    fs::path target = dir / "copia.svg";
    write(target, "old");
    chmod(target.string().c_str(), 0640);
    ASSERT_EQ(store_file(target.string().c_str(), "new", 3, true, nullptr), 1);
    struct stat info {};
    stat(target.string().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    fs::path fresh = dir / "nuova.svg";
    mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(store_file(fresh.string().c_str(), "new", 3, true, nullptr), 1);
    stat(fresh.string().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(StoreFile, AnUnwritableFolderLeavesTheTargetAsItWas) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions are not enforced";
    fs::path target = dir / "copia.svg";
    write(target, "old");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    WriteNote note;
    EXPECT_EQ(store_file(target.string().c_str(), "new", 3, true, &note), 0);
    EXPECT_EQ(note.error, EACCES);
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);
}
#endif

TEST_F(StoreFile, SourceAsItsOwnTargetIsReplacedByTheCompleteCopy) {
    fs::path page = dir / "brano.svg";
    write(page, "<svg xmlns=\"http://www.w3.org/2000/svg\">\n<path class=\"Note\" d=\"M0\"/>\n</svg>\n");
    TagSet tags;
    ASSERT_EQ(acquire_tags(page.string().c_str(), &tags), 1);
    ASSERT_EQ(write_compact_document(page.string().c_str(), &tags), 1);
    release_tags(&tags);
    std::string copy = read(page);
    EXPECT_NE(copy.find("<use href=\"#0\" />"), std::string::npos);
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
