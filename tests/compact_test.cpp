// Compact document writer: value normalisation, group style, shared
// outlines, document assembly, the atomic store of the copy, and the exact
// decimals and path data of the deep copy.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "acquire/tag_parser.h"
#include "compact/decimal.h"
#include "compact/document.h"
#include "compact/group_style.h"
#include "compact/normalise.h"
#include "compact/output_file.h"
#include "compact/path_data.h"
#include "compact/shared_defs.h"
#include "compact/transforms.h"
#include "tests/temp_folder.h"
#include "tools/page_generator.h"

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
    Group none;
    none.add(nullptr, nullptr);
    EXPECT_STREQ(none.style().stroke_linecap, "");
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
    // An empty text is kept as written: renderers read it differently.
    EXPECT_EQ(element_overrides(s, g.records[2]), unsigned(StyleStrokeWidth | StyleFill));
    // Normalising twice changes nothing.
    EXPECT_EQ(element_overrides(s, g.records[0]), unsigned(StyleFill));
}

// A TagSet parsed from a page written line by line.
struct Page {
    TagSet tags;
    explicit Page(const std::vector<std::string> &run,
                  std::string src = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<title>t</title>\n") {
        for (const auto &l : run) src += l + "\n";
        src += "</svg>\n";
        EXPECT_EQ(acquire_tags_from_memory(src.data(), src.size(), &tags), 1);
    }
    ~Page() { release_tags(&tags); }
    std::string compact(const CopyOptions &options = {}) {
        DocumentText t;
        EXPECT_EQ(compose_compact_document(&tags, &t, nullptr, options), 1);
        std::string s(t.data, t.length);
        release_document(&t);
        return s;
    }
};

// The ids of the records, in source order, once numbered.
std::vector<int> numbered(TagSet *tags) {
    SharedOutlines outlines;
    EXPECT_TRUE(assign_shared_ids(tags, &outlines));
    release_shared_outlines(&outlines);
    std::vector<int> ids;
    for (std::uint32_t i = 0; i < tags->record_count; ++i) ids.push_back(tags->records[i].ref_id);
    return ids;
}

TEST(SharedDefinitions, SharesOutlinesOfShareableClassesOnly) {
    Page p({"<path class=\"Stem\" d=\"A\"/>", "<path class=\"Note\" d=\"A\"/>", "<path class=\"Rest\" d=\"A\"/>",
            "<path class=\"Note\" d=\"\"/>", "<path class=\"Clef\" d=\"\"/>", "<path class=\"Lyrics\" d=\"A\"/>",
            "<path class=\"Clef\"/>", "<path class=\"Note\" d=\"A \"/>", "<polyline class=\"Note\" points=\"A\"/>"});
    std::vector<int> ids = numbered(&p.tags);
    std::vector<std::string> kinds;
    for (std::uint32_t i = 0; i < p.tags.record_count; ++i)
        kinds.push_back(std::string(kind_pattern[static_cast<int>(p.tags.records[i].kind)]));
    // In the copy's order the shared outlines come as Clef "" (0), Note A
    // (1), Note "A " (2): Clef before Note, Note before Rest. Stem and
    // Lyrics are not shared, nor a path without an outline.
    EXPECT_EQ(ids, (std::vector<int>{-1, 1, 1, 0, 0, -1, -1, 2, -1}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"<path ", "<use ", "<use ", "<use ", "<use ", "<path ", "<path ",
                                               "<use ", "<polyline "}));
    EXPECT_EQ(p.compact().find("<path id=\"0\" d=\"\"/>\n<path id=\"1\" d=\"A\"/>\n<path id=\"2\" d=\"A \"/>\n</defs>"),
              std::string("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<title>t</title>\n<defs>\n")
                  .size());
}

TEST(SharedDefinitions, ManyDistinctOutlinesKeepArrayOrder) {
    std::vector<std::string> run;
    for (int i = 0; i < 5000; ++i) run.push_back("<path class=\"Note\" d=\"M" + std::to_string(i % 2500) + "\"/>");
    Page p(run);
    std::vector<int> ids = numbered(&p.tags);
    for (std::uint32_t i = 0; i < p.tags.record_count; ++i) EXPECT_EQ(ids[i], int(i % 2500));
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

// Outlines are looked up by their hashes; two different outlines with one
// hash must still get ids of their own.
TEST(SharedDefinitions, DifferentOutlinesWithOneHashKeepTheirOwnIds) {
    auto [outline_a, outline_b] = colliding_outlines();
    ASSERT_NE(outline_a, outline_b);
    ASSERT_EQ(outline_hash(outline_a.data(), 64), outline_hash(outline_b.data(), 64));
    Page p({"<path class=\"Note\" d=\"" + outline_a + "\"/>", "<path class=\"Note\" d=\"" + outline_b + "\"/>",
            "<path class=\"Note\" d=\"" + outline_b + "\"/>", "<path class=\"Note\" d=\"" + outline_a + "\"/>"});
    EXPECT_EQ(numbered(&p.tags), (std::vector<int>{0, 1, 1, 0}));
}

// Outlines chosen to share one whole hash crowd the table: they are
// numbered again on hashes with a key of their own, as a map numbers them.
TEST(SharedDefinitions, OutlinesChosenToCollideAreNumberedAsAMapDoes) {
    const std::vector<std::string> chosen = outlines_with_one_hash(300);
    ASSERT_EQ(chosen.size(), 300u);
    ASSERT_EQ(outline_hash(chosen[0].data(), 24), outline_hash(chosen[299].data(), 24));
    std::vector<std::string> lines, outlines;
    for (int i = 0; i < 600; ++i) {
        const std::string &o = chosen[i < 300 ? i : (i * 7) % 300];
        outlines.push_back(o);
        lines.push_back("<path class=\"Note\" d=\"" + o + "\"/>");
    }
    Page p(lines);
    EXPECT_EQ(numbered(&p.tags), ids_by_first_outline(outlines));
}

// A large page whose new outlines appear all along it, most records
// repeating one met long before: the ids follow the order of first records,
// also when two different outlines with one hash lie far apart, and the
// definitions come in the order of the ids.
TEST(SharedDefinitions, LargePagesNumberInArrayOrder) {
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

// Element lines go by kind (polylines first), then class, each class in
// source order; a class that ends the polylines and begins the paths is
// one group.
TEST(Document, WritesByKindThenClassInSourceOrder) {
    Page p({"<path class=\"Note\" d=\"1\"/>", "<polyline class=\"Note\" points=\"2\"/>", "<path class=\"Stem\" d=\"3\"/>",
            "<polyline class=\"Beam\" points=\"4\"/>", "<path class=\"Note\" d=\"5\"/>",
            "<polyline class=\"Note\" points=\"6\"/>"});
    const std::string copy = p.compact();
    EXPECT_EQ(copy.substr(copy.find("</defs>\n") + 8),
              "<g class=\"Beam\">\n<polyline points=\"4\"/>\n</g>\n"
              "<g class=\"Note\">\n<polyline points=\"2\"/>\n<polyline points=\"6\"/>\n<use href=\"#0\" />\n"
              "<use href=\"#1\" />\n</g>\n"
              "<g class=\"Stem\">\n<path d=\"3\"/>\n</g>\n</svg>\n");
}

TEST(Document, EmptyRunGivesHeaderAndEmptyDefinitions) {
    Page p({});
    EXPECT_EQ(p.compact(),
              "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<title>t</title>\n"
              "<defs>\n</defs>\n</svg>\n");
}

// References as xlink:href with the name space declared on the root, and
// ids with a prefix, in either copy; an id of the source that a prefixed
// definition takes refuses the source at its line.
TEST(Document, XlinkReferencesAndPrefixedIds) {
    const std::vector<std::string> run = {"<path class=\"Note\" transform=\"matrix(1,0,0,1,5,0)\" d=\"M0,0 L1,1\"/>",
                                          "<path class=\"Note\" transform=\"matrix(1,0,0,1,9,0)\" d=\"M0,0 L1,1\"/>"};
    for (bool deep : {false, true}) {
        Page p(run);
        CopyOptions options;
        options.deep = deep;
        options.xlink = true;
        options.id_prefix = "pag2-";
        const std::string copy = p.compact(options);
        EXPECT_NE(copy.find("<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns=\"http://www.w3.org/2000/svg\">"),
                  std::string::npos)
            << copy;
        EXPECT_NE(copy.find("<path id=\"pag2-0\" d=\""), std::string::npos) << copy;
        // The deep copy moves a use by a translation here, not by x and y,
        // which the tools that read xlink:href take in single precision.
        EXPECT_NE(copy.find(deep ? "<use xlink:href=\"#pag2-0\" transform=\"translate(9)\"/>"
                                 : "<use xlink:href=\"#pag2-0\" transform=\"matrix(1,0,0,1,9,0)\""),
                  std::string::npos)
            << copy;
        options.xlink = false;
        EXPECT_NE(p.compact(options).find(deep ? "<use href=\"#pag2-0\" x=\"9\"/>" : "<use href=\"#pag2-0\" transform"),
                  std::string::npos);
    }
    // The name space goes on the root's start tag, once: not into a comment
    // before it that mentions "<svg", and not again where the root already
    // declares it, though a comment or an attribute's value may name it.
    const std::string ns = "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    const struct {
        std::string header, expected;
    } headers[] = {
        {"<!-- <svg> -->\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n",
         "<!-- <svg> -->\n<svg " + ns + " xmlns=\"http://www.w3.org/2000/svg\">\n"},
        {"<!-- " + ns + " -->\n<svg\n xmlns=\"http://www.w3.org/2000/svg\">\n",
         "<!-- " + ns + " -->\n<svg " + ns + "\n xmlns=\"http://www.w3.org/2000/svg\">\n"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"\n xmlns:xlink = 'http://www.w3.org/1999/xlink'>\n",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"\n xmlns:xlink = 'http://www.w3.org/1999/xlink'>\n"},
        {"<svg aria-label='" + ns + "' xmlns=\"http://www.w3.org/2000/svg\">\n",
         "<svg " + ns + " aria-label='" + ns + "' xmlns=\"http://www.w3.org/2000/svg\">\n"},
    };
    for (const auto &h : headers) {
        Page p(run, h.header);
        CopyOptions options;
        options.xlink = true;
        const std::string copy = p.compact(options);
        EXPECT_EQ(copy.substr(0, copy.find("<defs>")), h.expected);
        EXPECT_EQ(copy.find("<use xmlns:xlink"), std::string::npos) << copy;
    }
    // A path that binds the prefix itself stays a path: as a use, its
    // declaration would take the reference into its name space.
    {
        Page p({run[0], "<path class=\"Note\" xmlns:xlink=\"urn:altro\" d=\"M0,0 L1,1\"/>", run[1]});
        CopyOptions options;
        options.xlink = true;
        const std::string copy = p.compact(options);
        EXPECT_NE(copy.find("<path xmlns:xlink=\"urn:altro\" d=\"M0,0 L1,1\"/>"), std::string::npos) << copy;
    }
    // A root that binds the prefix to another name space keeps it; each
    // reference then declares the xlink one for itself.
    for (bool deep : {false, true}) {
        Page p(run, "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"urn:altro\">\n");
        CopyOptions options;
        options.deep = deep;
        options.xlink = true;
        const std::string copy = p.compact(options);
        EXPECT_NE(copy.find("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"urn:altro\">\n"), std::string::npos);
        EXPECT_NE(copy.find("<use " + ns + " xlink:href=\"#0\""), std::string::npos) << copy;
    }
    // A prefix of the longest length fits beside the shortest source lines,
    // also where each reference declares the xlink name space for itself; a
    // longer one, or one that is no start of a name, is refused as an
    // invalid argument rather than written.
    const struct {
        std::string prefix;
        int composed;
    } prefixes[] = {{std::string(max_id_prefix, 'p'), 1},
                    {std::string(max_id_prefix + 1, 'p'), 0},
                    {"9a", 0},
                    {"a\"", 0},
                    // "pagina1" and "pagina11" would both write "pagina110".
                    {"pagina1", 0},
                    {"pagina1-", 1}};
    for (const auto &c : prefixes) {
        for (bool elsewhere : {false, true}) {
            const std::vector<std::string> shortest(3, "<path class=\"Note\" d=\"M\"/>");
            Page p = elsewhere ? Page(shortest, "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"urn:altro\">\n")
                               : Page(shortest);
            CopyOptions options;
            options.xlink = true;
            options.id_prefix = c.prefix;
            DocumentText t;
            WriteNote note;
            EXPECT_EQ(compose_compact_document(&p.tags, &t, &note, options), c.composed) << c.prefix;
            EXPECT_EQ(note.error, c.composed ? 0 : EINVAL) << c.prefix;
            const std::string use = elsewhere ? "<use " + ns + " xlink:href=\"#" : "<use xlink:href=\"#";
            if (c.composed) {
                EXPECT_NE(std::string_view(t.data, t.length).find(use + c.prefix + "0\" />"), std::string_view::npos);
            }
            release_document(&t);
        }
    }
    // An id that a prefixed definition takes; without the prefix it is none.
    for (const char *prefix : {"n", ""}) {
        Page p({"<path class=\"Note\" id=\"n0\" d=\"M0,0 L1,1\"/>", "<path class=\"Note\" d=\"M0,0 L1,1\"/>"});
        CopyOptions options;
        options.id_prefix = prefix;
        DocumentText t;
        WriteNote note;
        const int composed = compose_compact_document(&p.tags, &t, &note, options);
        EXPECT_EQ(composed, *prefix ? 0 : 1) << prefix;
        EXPECT_EQ(note.refused_line, *prefix ? 4u : 0u) << prefix;
        release_document(&t);
    }
}

// The deep copy draws a stroked outline as the source does: the line back
// to the start of a sub-path closed by z goes only where nothing strokes it,
// and a stroke the root gives reaches every element without one.
TEST(Document, DeepCopyKeepsWhatAStrokeDraws) {
    const std::vector<std::string> run = {"<path class=\"Beam\" fill=\"#000000\" d=\"M0,0 L4,0 L4,3 L0,0 Z\"/>",
                                          "<path class=\"Beam\" fill=\"#000000\" d=\"M9,0 L13,0 L13,3 L9,0 Z\"/>"};
    CopyOptions deep;
    deep.deep = true;
    for (const char *root : {"<svg xmlns=\"http://www.w3.org/2000/svg\">", "<svg stroke=\"red\">", "<svg style=\"stroke:red\">"}) {
        Page p(run, std::string(root) + "\n");
        const std::string copy = p.compact(deep);
        const bool stroked = std::strstr(root, "red") != nullptr;
        EXPECT_NE(copy.find(stroked ? "<path d=\"M0 0H4V3L0 0z\"/>" : "<path d=\"M0 0H4V3z\"/>"), std::string::npos)
            << copy;
        EXPECT_NE(copy.find(stroked ? "<path d=\"M9 0h4V3L9 0z\"/>" : "<path d=\"M9 0h4V3z\"/>"), std::string::npos)
            << copy;
    }
}

// Numbers at the edge of what the deep copy reads are written whole, never
// longer than the source's own text where it can keep that; a transform list
// is rewritten only as a whole, else kept as it stands.
TEST(Document, DeepCopyWritesEdgeNumbersAndWholeTransformLists) {
    const std::string tiny = "-1.23456789012345678e-30", tiny_plain = "-." + std::string(29, '0') + "123456789012345678";
    // Each source line (or two) and a text its deep copy holds.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"<path class=\"Beam\" stroke-width=\"" + tiny + "\" d=\"M0,0 L4,0\"/>",
         "<path stroke-width=\"" + tiny + "\" d=\"M0 0H4\"/>"},
        {"<path class=\"Beam\" stroke-width=\"0.750\" d=\"M0,0 L4,0\"/>", "<g class=\"Beam\" stroke-width=\".75\">"},
        {"<path class=\"Note\" transform=\"matrix(1,0,0,1," + tiny + ",2)\" d=\"M0,0 L1,1\"/>",
         "<path transform=\"matrix(1,0,0,1," + tiny + ",2)\" d=\"M0 0 1 1\"/>"},
        {"<path class=\"Note\" transform=\"matrix(1,0,0,1," + tiny + ",2)\" d=\"M0,0 L1,1 L3,3\"/>\n"
         "<path class=\"Note\" transform=\"matrix(1,0,0,1,5,2)\" d=\"M0,0 L1,1 L3,3\"/>",
         "<use href=\"#0\" x=\"" + tiny_plain + "\" y=\"2\"/>"},
        {"<path class=\"Stem\" transform=\"matrix(" + tiny + "," + tiny + "," + tiny + "," + tiny + "," + tiny + "," + tiny +
             ")\" d=\"M0,0 L1,1\"/>",
         "transform=\"matrix(" + tiny + "," + tiny + "," + tiny + "," + tiny + "," + tiny + "," + tiny + ")\""},
    };
    cases.emplace_back("<path class=\"Note\" transform=\"translate(1.5e-30)\" d=\"M0,0 L2,1 L5,5\"/>\n"
                       "<path class=\"Note\" d=\"M0,0 L2,1 L5,5\"/>",
                       "<use href=\"#0\" x=\"." + std::string(29, '0') + "15\"/>");
    // Transforms of uses: each line's outline is shared with a second line.
    const std::pair<const char *, const char *> transforms[] = {
        {"translate(10)scale(2)", "translate(10)scale(2)"},
        {"rotate(45)translate(1,2)", "rotate(45)translate(1,2)"},
        {"translate(1),", "translate(1),"},
        {"rotate(45.0), scale(2.50)", "rotate(45) scale(2.5)"},
        // A comma before ")" is outside the grammar: a renderer may drop the
        // whole attribute, so the copy keeps it as it stands, never as x / y.
        {"translate(40,)", "translate(40,)"},
        {"matrix(0.5,0,0,0.5,20,60,)", "matrix(0.5,0,0,0.5,20,60,)"},
        {"rotate(45) skewX(10 ,)", "rotate(45) skewX(10 ,)"},
    };
    for (auto [transform, expected] : transforms)
        cases.emplace_back(std::string("<path class=\"Note\" transform=\"") + transform + "\" d=\"M0,0 L2,1 L5,5\"/>\n"
                               "<path class=\"Note\" d=\"M0,0 L2,1 L5,5\"/>",
                         std::string("<use href=\"#0\" transform=\"") + expected + "\"/>");
    CopyOptions deep;
    deep.deep = true;
    for (const auto &[line, expected] : cases) {
        Page p({line});
        const std::string copy = p.compact(deep);
        EXPECT_NE(copy.find(expected), std::string::npos) << line << "\n" << copy;
    }
}

TEST(Document, PercentSignsAndLongCopiesPassUnchanged) {
    Page p({"<path class=\"Beam\" fill=\"#000000\" d=\"M0 0 %s %n %d\"/>", "<path d=\"\"/>"});
    std::string out = p.compact();
    EXPECT_NE(out.find("<path d=\"M0 0 %s %n %d\"/>\n"), std::string::npos);
    EXPECT_GT(out.size(), p.tags.size_budget);  // the copy outgrows the source: still complete
    EXPECT_EQ(out.substr(out.size() - 7), "</svg>\n");
}

using sintesi_test::read_file;

// The atomic store of the copy.
class StoreFile : public ::testing::Test {
  protected:
    sintesi_test::TempFolder folder{std::string("store-") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path &dir = folder.path;
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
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
    EXPECT_EQ(read_file(target), "a\r\nb\r\n");
#else
    EXPECT_EQ(read_file(target), "a\nb\n");
#endif
    EXPECT_EQ(store_file(target.string().c_str(), "c", 1, false, &note), 0);
    EXPECT_TRUE(note.target_exists);
    EXPECT_EQ(read_file(target).substr(0, 1), "a");
    EXPECT_EQ(store_file(target.string().c_str(), "c", 1, true, &note), 1);
    EXPECT_EQ(read_file(target), "c");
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

#ifdef _WIN32
// As on Linux, where a file's mode does not stop its replacement: a
// read-only target is replaced when asked, and the copy is read-only too; a
// hidden or system one's copy stays out of sight as it was.
TEST_F(StoreFile, ATargetKeepsItsReadOnlyHiddenAndSystemAttributes) {
    const fs::path target = dir / "copia.svg";
    for (DWORD kept : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                       DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY}}) {
        write(target, "old");
        ASSERT_TRUE(SetFileAttributesW(target.wstring().c_str(), kept));
        WriteNote note;
        EXPECT_EQ(store_file(target.string().c_str(), "new", 3, false, &note), 0);
        EXPECT_TRUE(note.target_exists);
        EXPECT_EQ(store_file(target.string().c_str(), "new", 3, true, nullptr), 1) << kept;
        EXPECT_EQ(read_file(target), "new");
        const DWORD attributes = GetFileAttributesW(target.wstring().c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept) == kept) << kept << " " << attributes;
        SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);  // so the folder can go
        EXPECT_EQ(entries(), 1u);
    }
}

// A target that another program holds open cannot be replaced: that is what
// the reason says, not a lack of permission, and the target is as it was;
// also where that program shares the file's deletion (indexers, viewers).
TEST_F(StoreFile, ATargetOpenElsewhereIsInUse) {
    const fs::path target = dir / "copia.svg";
    write(target, "old");
    for (DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        HANDLE held = CreateFileW(target.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        WriteNote note;
        EXPECT_EQ(store_file(target.string().c_str(), "new", 3, true, &note), 0) << share;
        CloseHandle(held);
        EXPECT_EQ(note.error, EBUSY) << share;
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(entries(), 1u);
    }
}

// A target that another program holds for a moment only (an indexer, a
// virus scanner, another conversion of the same page) is replaced once it
// lets go.
TEST_F(StoreFile, ATargetHeldForAMomentIsReplaced) {
    const fs::path target = dir / "copia.svg";
    write(target, "old");
    HANDLE held = CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread letting_go([held] {
        Sleep(200);
        CloseHandle(held);
    });
    WriteNote note;
    EXPECT_EQ(store_file(target.string().c_str(), "new", 3, true, &note), 1) << note.error;
    letting_go.join();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(entries(), 1u);
}

// "nul.svg" opens the device NUL there: a name written as a file's is
// refused as a device's, in place of the copy going into the device (or the
// target being said to exist); "NUL" itself takes the copy.
TEST_F(StoreFile, ADeviceNamedAsAFileIsRefused) {
    for (const char *name : {"nul.svg", "AUX.svg", "com1.svg"}) {
        WriteNote note;
        EXPECT_EQ(store_file((dir / name).string().c_str(), "x", 1, true, &note), 0) << name;
        EXPECT_EQ(note.error, -static_cast<int>(ERROR_BAD_DEV_TYPE)) << name;
    }
    EXPECT_EQ(store_file("NUL", "x", 1, true, nullptr), 1);
    EXPECT_EQ(entries(), 0u);
}

// A folder on a path of 260 characters or more is told as one, as on a
// short path, where the C library finds nothing.
TEST_F(StoreFile, AFolderOnALongPathIsAFolder) {
    fs::path deep = dir;
    for (int i = 0; i < 8; ++i) deep /= "cartella-dal-nome-piuttosto-lungo-" + std::to_string(i);
    fs::create_directories(deep / "copia.svg");
    ASSERT_GE(deep.string().size(), 260u);
    WriteNote note;
    EXPECT_EQ(store_file((deep / "copia.svg").string().c_str(), "x", 1, true, &note), 0);
    EXPECT_EQ(note.error, EISDIR);
    EXPECT_TRUE(fs::is_directory(deep / "copia.svg"));
}
#else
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

// Converted by root (sudo over a user's folder), a page stays its owner's.
TEST_F(StoreFile, OwnerAndGroupFollowTheTarget) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    fs::path target = dir / "copia.svg";
    write(target, "old");
    ASSERT_EQ(chown(target.string().c_str(), 65534, 65533), 0) << std::strerror(errno);
    chmod(target.string().c_str(), 0600);
    ASSERT_EQ(store_file(target.string().c_str(), "new", 3, true, nullptr), 1);
    struct stat info {};
    stat(target.string().c_str(), &info);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65533u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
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
    EXPECT_EQ(read_file(target), "old");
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
    std::string copy = read_file(page);
    EXPECT_NE(copy.find("<use href=\"#0\" />"), std::string::npos);
    EXPECT_EQ(entries(), 1u);
}

// ===========================================================================
// Path data in its shortest exact form, and the exact decimals it works on.
// ===========================================================================

std::string decimal_text(const Decimal &v, bool exponents = true) {
    char buffer[64];
    return std::string(buffer, write_decimal(v, decimal_form(v, exponents), buffer));
}

TEST(Decimal, ReadsTheGrammarsNumbersExactly) {
    struct Case {
        const char *text;
        std::int64_t mantissa;
        int exponent;
        std::size_t length;  // characters read
    } cases[] = {
        {"0", 0, 0, 1}, {"-0.000", 0, 0, 6}, {"+7", 7, 0, 2}, {"1.50", 15, -1, 4}, {"100", 1, 2, 3},
        {"007.0100", 701, -2, 8}, {".5", 5, -1, 2}, {"-.5", -5, -1, 3}, {"1e5", 1, 5, 3}, {"1E+05", 1, 5, 5},
        {"2.5e-3", 25, -4, 6}, {"-1.08802e-14", -108802, -19, 12}, {"0e30", 0, 0, 4},
        {"123456789012345678", 123456789012345678, 0, 18},  // 18 digits: as many as a mantissa holds
        {"0.000000000000000000001", 1, -21, 23},              // leading zeros are not digits held
        {"1-2", 1, 0, 1}, {"1.5.5", 15, -1, 3}, {"1e5.5", 1, 5, 3}, {"3,4", 3, 0, 1}, {"1em", 1, 0, 0},
    };
    for (const Case &c : cases) {
        const char *at = c.text;
        Decimal v;
        bool ok = read_decimal(&at, c.text + std::strlen(c.text), &v);
        if (c.length == 0) {  // refused: nothing read
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(at, c.text) << c.text;
            continue;
        }
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(v.mantissa, c.mantissa) << c.text;
        EXPECT_EQ(v.exponent, c.exponent) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(at - c.text), c.length) << c.text;
    }
}

TEST(Decimal, RefusesWhatItCannotHoldOrRenderersReadApart) {
    const char *refused[] = {
        "", "-", "+", ".", "-.", "5.", "5.e3", "1e", "1e+", "1e-x", "e5", "x",
        "1234567890123456789",   // 19 significant digits
        "1.000000000000000000",  // so are trailing zeros written out
        "1e30", "1e-31", "0e31", "1e100", "0.0000000000000000000000000000001",
    };
    for (const char *text : refused) {
        const char *at = text;
        Decimal v;
        EXPECT_FALSE(read_decimal(&at, text + std::strlen(text), &v)) << text;
        EXPECT_EQ(at, text) << text;
    }
}

Decimal decimal_of(const char *text) {
    const char *at = text;
    Decimal v;
    EXPECT_TRUE(read_decimal(&at, text + std::strlen(text), &v)) << text;
    return v;
}

TEST(Decimal, WritesTheShortestTextOfTheSameValue) {
    const std::pair<const char *, const char *> cases[] = {
        {"0.5", ".5"}, {"-0.5", "-.5"}, {"-0", "0"}, {"1.500", "1.5"}, {"100", "100"}, {"1000", "1e3"},
        {"100000", "1e5"}, {"-2500000", "-25e5"}, {"0.001", ".001"}, {"0.0001", "1e-4"}, {"0.00012", "12e-5"},
        {"0.0012", ".0012"}, {"12.25", "12.25"}, {"+3", "3"}, {"1.08802e-14", "108802e-19"}, {"1e-2", ".01"},
        {"123456789012345678", "123456789012345678"}, {"1e29", "1e29"}, {"1e-30", "1e-30"},
        // 1.25e-29: "125e-31" would not read back, so plain digits.
        {"0.0000000000000000000000000000125", ".0000000000000000000000000000125"},
        // 19 or more plain digits would not read back: the exponent form, even a byte longer.
        {"25000000000000001e2", "25000000000000001e2"}, {"123456789012345678e1", "123456789012345678e1"},
        {"12345678901234567e1", "123456789012345670"},
    };
    for (auto [in, out] : cases) {
        Decimal v = decimal_of(in);
        EXPECT_EQ(decimal_text(v), out) << in;
        EXPECT_EQ(decimal_form(v, true).length, std::strlen(out)) << in;
        Decimal again = decimal_of(decimal_text(v).c_str());
        EXPECT_TRUE(again == v) << in;
    }
    EXPECT_EQ(decimal_text(decimal_of("100000"), false), "100000");
    EXPECT_EQ(decimal_text(decimal_of("0.00012"), false), ".00012");
}

TEST(Decimal, SumsAndDifferencesAreExactOrRefused) {
    struct Case {
        const char *a, *b, *sum, *difference;  // null: out of reach
    } cases[] = {
        {"1524.52", "1511.92", "3036.44", "12.6"},
        {"6.05438", "15.4544", "21.50878", "-9.40002"},
        {"0.1", "0.2", ".3", "-.1"},
        {"2977.23", "-2977.23", "0", "5954.46"},
        {"1e5", "1e-5", "100000.00001", "99999.99999"},
        {"123456789012345678", "1", "123456789012345679", "123456789012345677"},
        {"999999999999999999", "1", "1000000000000000000", "999999999999999998"},  // 1e18: one digit held
        {"999999999999999999", "0.1", nullptr, nullptr},  // 19 digits do not fit
        {"1e20", "1e-5", nullptr, nullptr},
        {"9e29", "9e29", nullptr, "0"},  // beyond the values held
    };
    for (const Case &c : cases) {
        Decimal sum, difference;
        bool added = decimal_add(decimal_of(c.a), decimal_of(c.b), &sum);
        bool subtracted = decimal_subtract(decimal_of(c.a), decimal_of(c.b), &difference);
        EXPECT_EQ(added, c.sum != nullptr) << c.a << " + " << c.b;
        if (added && c.sum) {
            EXPECT_EQ(decimal_text(sum, false), c.sum) << c.a << " + " << c.b;
        }
        EXPECT_EQ(subtracted, c.difference != nullptr) << c.a << " - " << c.b;
        if (subtracted && c.difference) {
            EXPECT_EQ(decimal_text(difference, false), c.difference) << c.a << " - " << c.b;
        }
    }
}

// ---- an independent reading of path data, to check rewrites against ----

// Every number as a fixed-point integer of 1e-24 units: exact for all the
// numbers of these tests (at most 24 places and 14 integer digits), and
// worked out without the decimals under test.
using Fixed = __int128;
constexpr int fixed_places = 24;

Fixed power_of_ten(int n) {
    Fixed p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

bool fixed_number(std::string_view d, std::size_t *at, Fixed *out) {
    std::size_t i = *at;
    bool negative = i < d.size() && d[i] == '-';
    if (i < d.size() && (d[i] == '-' || d[i] == '+')) ++i;
    Fixed digits = 0;
    int count = 0, places = 0;
    bool point = false;
    for (; i < d.size() && (std::isdigit(static_cast<unsigned char>(d[i])) || (d[i] == '.' && !point)); ++i) {
        if (d[i] == '.') {
            point = true;
            continue;
        }
        if (++count > 30) return false;
        digits = digits * 10 + (d[i] - '0');
        places += point;
    }
    if (count == 0) return false;
    int exponent = 0;
    if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
        std::size_t j = i + 1;
        bool minus = j < d.size() && d[j] == '-';
        if (j < d.size() && (d[j] == '-' || d[j] == '+')) ++j;
        if (j == d.size() || !std::isdigit(static_cast<unsigned char>(d[j]))) return false;
        for (; j < d.size() && std::isdigit(static_cast<unsigned char>(d[j])); ++j) exponent = exponent * 10 + d[j] - '0';
        exponent = minus ? -exponent : exponent;
        i = j;
    }
    int shift = fixed_places - places + exponent;
    if (shift >= 0) {
        if (count + shift > 37) return false;
        digits *= power_of_ten(shift);
    } else {
        if (-shift > 37 || digits % power_of_ten(-shift) != 0) return false;
        digits /= power_of_ten(-shift);
    }
    *out = negative ? -digits : digits;
    *at = i;
    return true;
}

// A segment with absolute numbers: M L C Q A Z, H V S T spelled out as L C Q
// (an arc: rx ry rotation large-arc sweep x y).
struct ExactSegment {
    char kind;
    std::vector<Fixed> v;
    bool operator==(const ExactSegment &) const = default;
};

bool exact_segments(std::string_view d, std::vector<ExactSegment> *out) {
    out->clear();
    Fixed cx = 0, cy = 0, sx = 0, sy = 0;
    std::size_t i = 0;
    char command = 0;
    auto skip = [&] {
        while (i < d.size() && (d[i] == ' ' || d[i] == ',' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r')) ++i;
    };
    for (skip(); i < d.size(); skip()) {
        if (std::isalpha(static_cast<unsigned char>(d[i]))) command = d[i++];
        else if (!command || command == 'z' || command == 'Z') return false;
        char upper = static_cast<char>(std::toupper(command));
        bool relative = command != upper;
        auto number = [&](Fixed *v) {
            skip();
            return fixed_number(d, &i, v);
        };
        auto point = [&](Fixed *x, Fixed *y) {
            if (!number(x) || !number(y)) return false;
            if (relative) *x += cx, *y += cy;
            return true;
        };
        ExactSegment s{upper, {}};
        Fixed x = 0, y = 0, a = 0, b = 0, e = 0, f = 0;
        const ExactSegment *prev = out->empty() ? nullptr : &out->back();
        auto reflected = [&](char kind, int at, Fixed *rx, Fixed *ry) {
            bool follows = prev && prev->kind == kind;
            *rx = follows ? 2 * cx - prev->v[at] : cx;
            *ry = follows ? 2 * cy - prev->v[at + 1] : cy;
        };
        switch (upper) {
        case 'Z': s.v = {sx, sy}, x = sx, y = sy; break;
        case 'M':
        case 'L':
            if (!point(&x, &y)) return false;
            s.v = {x, y};
            if (upper == 'M') sx = x, sy = y, command = relative ? 'l' : 'L';
            break;
        case 'H':
        case 'V':
            x = cx, y = cy;
            if (!number(upper == 'H' ? &x : &y)) return false;
            if (relative) upper == 'H' ? x += cx : y += cy;
            s = {'L', {x, y}};
            break;
        case 'C':
            if (!point(&a, &b) || !point(&e, &f) || !point(&x, &y)) return false;
            s.v = {a, b, e, f, x, y};
            break;
        case 'S':
            reflected('C', 2, &a, &b);
            if (!point(&e, &f) || !point(&x, &y)) return false;
            s = {'C', {a, b, e, f, x, y}};
            break;
        case 'Q':
            if (!point(&a, &b) || !point(&x, &y)) return false;
            s.v = {a, b, x, y};
            break;
        case 'T':
            reflected('Q', 0, &a, &b);
            if (!point(&x, &y)) return false;
            s = {'Q', {a, b, x, y}};
            break;
        case 'A': {
            Fixed rx, ry, rotation;
            if (!number(&rx) || !number(&ry) || !number(&rotation)) return false;
            Fixed flags[2];
            for (Fixed &flag : flags) {
                skip();
                if (i == d.size() || (d[i] != '0' && d[i] != '1')) return false;
                flag = d[i++] - '0';
            }
            if (!point(&x, &y)) return false;
            s.v = {rx, ry, rotation, flags[0], flags[1], x, y};
            break;
        }
        default: return false;
        }
        out->push_back(s);
        cx = x, cy = y;
        if (upper == 'Z' || upper == 'M') sx = cx, sy = cy;
    }
    return true;
}

// What a fill draws of the same segments: lines back to the sub-path's
// start, before a z or at the sub-path's end, add no edge.
std::vector<ExactSegment> as_filled(std::vector<ExactSegment> s) {
    std::vector<ExactSegment> kept;
    Fixed sx = 0, sy = 0;
    auto drop = [&] {
        while (!kept.empty() && kept.back().kind == 'L' && kept.back().v[0] == sx && kept.back().v[1] == sy)
            kept.pop_back();
    };
    for (const ExactSegment &x : s) {
        if (x.kind == 'Z' || x.kind == 'M') drop();
        if (x.kind == 'M') sx = x.v[0], sy = x.v[1];
        kept.push_back(x);
    }
    drop();
    return kept;
}

std::string shortest_path_text(std::string_view d, bool stroked, bool *rewritten = nullptr) {
    PathWork work;
    std::string out;
    PathRewrite r = append_shortest_path(d, stroked, &out, &work);
    EXPECT_EQ(r.length, out.size());
    if (rewritten) *rewritten = r.rewritten;
    return out;
}

// Rewrites d and checks the new text against the source with the
// independent reading: the same absolute numbers (for a filled path, less
// the lines its fill closes anyway), never longer, and a second rewrite
// changes nothing. Returns the number of differences found (0 or 1).
int check_round_trip(std::string_view d, bool stroked, PathWork *work, std::size_t *after = nullptr) {
    std::string out;
    PathRewrite r = append_shortest_path(d, stroked, &out, work);
    if (after) *after += out.size();
    std::vector<ExactSegment> source, copy;
    bool readable = exact_segments(d, &source);
    bool copy_readable = exact_segments(out, &copy);
    bool same = readable && copy_readable && (stroked ? source : as_filled(source)) == copy;
    std::string again;
    append_shortest_path(out, stroked, &again, work);
    bool ok = r.rewritten && same && out.size() <= d.size() && again == out;
    EXPECT_TRUE(ok) << (stroked ? "stroked: " : "filled: ") << d << "\n  -> " << out << "\n  again: " << again
                    << "\n  rewritten " << r.rewritten << ", readable " << readable << copy_readable;
    return !ok;
}

// A matrix that cannot be inverted, as a renderer composes it in double
// precision: a zero scale, a singular matrix, a product too small for a
// double; a text that is no transform list is one renderers ignore.
TEST(Transforms, InvertibleMatricesAsRenderersComposeThem) {
    const std::string six_tiny_scales = "scale(1e-29) scale(1e-29) scale(1e-29) scale(1e-29) scale(1e-29) scale(1e-29)";
    const std::pair<std::string, bool> cases[] = {
        {"matrix(0.87874,0,0,0.87874,809.587,603.937)", true},
        {"matrix(-.5,0,0,2e1,1,2)", true},
        {"translate(5,7)", true},
        {"rotate(30) skewX(45)", true},
        {"scale(1e-20) scale(1e-20)", true},
        {"matrix(0,0,0,0,1,2)", false},
        {"matrix(0.0,0,0,1,1,2)", false},
        {"matrix(2,4,1,2,0,0)", false},
        {"scale(0,1)", false},
        {"translate(5) scale(0)", false},
        {"matrix(1,0,0,1,0,0) scale(3 0)", false},
        {six_tiny_scales, false},
        {"scale(0,)", true},
    };
    for (const auto &[transform, invertible] : cases)
        EXPECT_EQ(is_invertible_transform(transform.c_str()), invertible) << transform;
}

TEST(PathData, ShortestExactFormsOfHandCheckedPaths) {
    struct Case {
        const char *d;
        bool stroked;
        const char *out;
    } cases[] = {
        // The page background: H / V, and for a fill no line back to the start.
        {"M0,0 L2977.23,0 L2977.23,4208.47 L0,4208.47 L0,0 ", false, "M0 0H2977.23V4208.47H0"},
        {"M0,0 L2977.23,0 L2977.23,4208.47 L0,4208.47 L0,0 ", true, "M0 0H2977.23V4208.47H0V0"},
        // A glyph: relative curves are exact differences; the letter repeats unwritten.
        {"M15.4544,1511.92 C14.4544,1516.56 11.7744,1524.52 6.05438,1524.52 C4.89438,1524.52 4.13438,1524.04 "
         "4.13438,1523.32",
         false, "M15.4544 1511.92c-1 4.64-3.68 12.6-9.40002 12.6-1.16 0-1.92-.48-1.92-1.2"},
        // Numbers: no leading or trailing zeros, exponents where shorter, no sign of zero.
        {"M 0.5 -0.5 L 100000 0.00001", true, "M.5-.5 1e5 1e-5"},
        {"M 1.50 2.000 L 3 4", true, "M1.5 2 3 4"},
        {"M-0 -0.0 L+1 +2", true, "M0 0 1 2"},
        {"M0.000012 1200000", true, "M12e-6 12e5"},
        // Separators: none before a minus or before a point after a point,
        // one before a point after an exponent form.
        {"M0.5 0.5 L 0.25 0.25", true, "M.5.5.25.25"},
        {"M1e5 0.5", true, "M1e5 .5"},
        {"M1 0.5 L-1 -0.5", true, "M1 .5-1-.5"},
        {"M1,2\n\tL3,4", true, "M1 2 3 4"},
        // On a tie the absolute form: fewer sums for a renderer to make.
        {"m1 2 3 4 5 6", true, "M1 2 4 6l5 6"},
        {"M10 10 L10 20 L10.5 20", true, "M10 10V20h.5"},
        // A zero-length line draws a cap when stroked; a fill has no use for it.
        {"M1 1 L1 1", true, "M1 1H1"},
        {"M1 1 L1 1", false, "M1 1"},
        // Reflected control points: S and T, also their first form after a line.
        {"M0 0C0 10 10 10 10 0C10-10 20-10 20 0", true, "M0 0C0 10 10 10 10 0S20-10 20 0"},
        {"M0 0Q5 10 10 0Q15-10 20 0", true, "M0 0Q5 10 10 0T20 0"},
        {"M0 0L5 5C5 5 8 9 10 10", true, "M0 0 5 5s3 4 5 5"},
        {"M0 0 C0 10 10 10 10 0 S 20 -10 20 0 s 10 10 10 0", true, "M0 0C0 10 10 10 10 0S20-10 20 0 30 10 30 0"},
        {"M0 0 Q5 10 10 0 T20 0 t10 0", true, "M0 0Q5 10 10 0T20 0 30 0"},
        // Close: a line back to the start goes for a fill; after z a relative
        // moveto starts from the start point.
        {"M0 0L10 0L10 10L0 0z", false, "M0 0H10V10z"},
        {"M0 0L10 0L10 10L0 0z", true, "M0 0H10V10L0 0z"},
        {"M10 10 L20 10 L20 20 z m5 5 l1 1", true, "M10 10H20V20zm5 5 1 1"},
        {"M10 10 L20 10 L20 20 Z L 10 10 M0 0", false, "M10 10H20V20zM0 0"},
        // A relative moveto after a dropped line starts from where the text now leaves off.
        {"M0 0 L10 0 L10 10 L0 0 m5 5 l1 1", false, "M0 0H10V10M5 5 6 6"},
        {"M0 0 L10 0 L10 10 L0 0 m5 5 l1 1", true, "M0 0H10V10L0 0M5 5 6 6"},
        // Arcs: radii, rotation and flags as they are, a separator after each flag.
        {"M10 50 A40 40 0 0 1 90 50", true, "M10 50a40 40 0 0 1 80 0"},
        {"M0 0A5 5 0 0 1 10 0A5 5 0 0 1 20 0", true, "M0 0A5 5 0 0 1 10 0 5 5 0 0 1 20 0"},
        {"M0 0 a 5,5 30 1,0 -10.5,.5", true, "M0 0A5 5 30 1 0 -10.5.5"},
        // A difference too long for the decimals: that segment stays absolute.
        {"M0.000000000000000001 0 L100000000 0", true, "M1e-18 0H1e8"},
        // H and V read relative to the current point, written as is shortest.
        {"M5 5 h10 v10 H5 V5", true, "M5 5H15V15H5V5"},
        {"M5 5 h10 v10 H5 V5", false, "M5 5H15V15H5"},
    };
    for (const Case &c : cases) {
        bool rewritten = false;
        EXPECT_EQ(shortest_path_text(c.d, c.stroked, &rewritten), c.out) << c.d << (c.stroked ? " (stroked)" : " (filled)");
        EXPECT_TRUE(rewritten) << c.d;
        PathWork work;
        check_round_trip(c.d, c.stroked, &work);
    }
}

TEST(PathData, TextsNotWellFormedOrOutOfReachAreKeptAsTheyStand) {
    const char *kept[] = {
        "", "   ", "L1 2", "1 2", "M", "M1", "M1 2 L3", "M1 2 z 3 4", "M1 2 L3 4 L", "M1 2 X3 4",
        "M1 2,", "M1 2,L3 4", "M1,,2", "M,1 2", "M1 2 ,z", "M1 2 L3 4 #",
        "M1 2\fL3 4",                // a form feed: not a separator of the grammar
        "M1 2 L3&#10;4",             // an entity: the XML layer's business
        "M5. 5 L1 1",                // renderers disagree on a point without digits after it
        "M1.e5 2", "M1e 2", "M1e+ 2", "M1 2 L3 4e",
        "M1 2 A5 5 0 01 10 10",      // flags without a separator between them
        "M1 2 A5 5 0 0 1.5 10",      // ... or after the last
        "M1 2 A5 5 0 2 1 10 10",     // a flag that is neither 0 nor 1
        "M1 2 A-5 5 0 0 1 10 10",    // a negative radius
        "M1 2 A5 5 0 1 1 1 2",       // an arc that ends where it starts
        "M1 2 a5 5 0 1 1 0 0",
        "M1234567890123456789 0",    // 19 significant digits
        "M1 2 L1e30 0", "M1 2 L1e-31 0", "M1 2 L0e31 0",
        "M1 2 L3 4 z z 1 2",
    };
    for (const char *d : kept) {
        bool rewritten = true;
        EXPECT_EQ(shortest_path_text(d, false, &rewritten), d) << d;
        EXPECT_FALSE(rewritten) << d;
    }
    // Into a buffer of exactly the source's size: nothing written beyond it.
    PathWork work;
    for (const char *d : {"M1 2 A5 5 0 01 10 10", "M 1.50 2.000 L 3 4", "M0,0 L2977.23,0 L2977.23,4208.47 L0,0"}) {
        std::size_t n = std::strlen(d);
        std::string buffer(n + 1, '#');
        PathRewrite r = write_shortest_path(d, n, false, buffer.data(), &work);
        EXPECT_EQ(buffer.substr(0, r.length), shortest_path_text(d, false)) << d;
        EXPECT_EQ(buffer.substr(r.length), std::string(n + 1 - r.length, '#')) << d;
    }
    // A sub-path longer than the writer takes is kept as it stands, the
    // whole path with it; one at the bound is rewritten. Several sub-paths,
    // each within it, are rewritten however many they are.
    auto lines = [](std::size_t segments, const char *start) {
        std::string d = start;
        for (std::size_t i = 1; i < segments; ++i) d += i % 2 ? " L 1 1" : " L 0 0";
        return d;
    };
    const std::string longest = lines(longest_rewritten_subpath, "M 0 0");
    const std::string too_long = lines(longest_rewritten_subpath + 1, "M 0 0");
    const std::string many = lines(longest_rewritten_subpath / 2, "M 0 0") + lines(longest_rewritten_subpath / 2, " M 5 5") +
                             lines(longest_rewritten_subpath / 2, " M 7 7");
    const struct {
        const std::string &d;
        bool rewritten;
    } bounds[] = {{longest, true}, {too_long, false}, {many, true}, {"M0 0" + std::string(longest_rewritten_subpath, 'z'), false}};
    for (const auto &c : bounds) {
        bool rewritten = false;
        const std::string out = shortest_path_text(c.d, true, &rewritten);
        EXPECT_EQ(rewritten, c.rewritten) << c.d.size();
        if (!c.rewritten) EXPECT_EQ(out, c.d);
        else EXPECT_LT(out.size(), c.d.size());
    }
}

// Random paths with every command, absolute and relative, numbers in many
// written forms (leading and trailing zeros, signs, exponents, commas).
std::string random_path(std::mt19937 &random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string d;
    auto number = [&](bool positive) {
        static const char *const samples[] = {"0", "1", "10", "0.5", "2.25", "100", "1e3", "3E-2", "007.50",
                                              "12.0", ".125", "250e-2", "1000000", "0.0001", "42", "6.05438"};
        if (!positive && pick(3) == 0) d += '-';
        else if (pick(8) == 0) d += '+';
        d += samples[pick(sizeof samples / sizeof *samples)];
    };
    auto gap = [&] {
        static const char *const gaps[] = {" ", ",", " , ", "\n", "  "};
        d += gaps[pick(5)];
    };
    d += pick(2) ? 'M' : 'm';
    number(false), gap(), number(false);
    int segments = 1 + pick(12);
    for (int s = 0; s < segments; ++s) {
        const char *letters = "LlHhVvCcSsQqTtAaZzMm";
        char c = letters[pick(20)];
        if (pick(3) == 0) d += ' ';
        d += c;
        int upper = std::toupper(c), groups = upper == 'Z' ? 0 : 1 + (pick(4) == 0);
        for (int g = 0; g < groups; ++g) {
            if (g) gap();
            if (upper == 'A') {
                number(true), gap(), number(true), gap(), number(false);
                d += pick(2) ? " 1" : " 0";
                gap();
                d += pick(2) ? '1' : '0';
                gap();
                // A relative arc cannot end where it starts: its step is 1 in x.
                if (c == 'a') d += '1';
                else number(false);
                gap(), number(false);
                continue;
            }
            int count = std::strchr("HV", upper) ? 1 : std::strchr("LMT", upper) ? 2 : std::strchr("SQ", upper) ? 4 : 6;
            for (int k = 0; k < count; ++k) {
                if (k) gap();
                number(false);
            }
        }
    }
    return d;
}

TEST(PathData, RandomPathsKeepEveryAbsoluteNumber) {
    std::mt19937 random(20240611);
    PathWork work;
    int differences = 0, rewritten = 0, tried = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string d = random_path(random);
        std::vector<ExactSegment> segments;
        if (!exact_segments(d, &segments)) continue;
        std::string out;
        PathRewrite r = append_shortest_path(d, true, &out, &work);
        ++tried;
        if (!r.rewritten) {
            // Only an absolute arc that happens to end where it starts is kept.
            EXPECT_EQ(out, d);
            EXPECT_NE(d.find('A'), std::string::npos) << d;
            continue;
        }
        ++rewritten;
        differences += check_round_trip(d, true, &work) + check_round_trip(d, false, &work);
        if (differences > 5) break;
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(rewritten, tried * 9 / 10);
}

// The d texts of a page's path lines, each with whether it is stroked.
std::vector<std::pair<std::string, bool>> page_paths(const std::string &page) {
    std::vector<std::pair<std::string, bool>> paths;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::size_t d = line.find(" d=\"");
        if (line.rfind("<path ", 0) != 0 || d == std::string::npos) continue;
        std::size_t from = d + 4, to = line.find('"', from);
        std::size_t s = line.find(" stroke=\"");
        bool stroked = s != std::string::npos && line.compare(s + 9, 5, "none\"") != 0;
        paths.emplace_back(line.substr(from, to - from), stroked);
    }
    return paths;
}

// Every path of every real page and of generated pages: rewritten, and the
// independent reading finds the same absolute numbers in source and copy,
// both as the page paints it and as if every path were stroked.
TEST(PathData, EveryPathOfRealAndGeneratedPagesKeepsItsNumbers) {
    std::vector<std::pair<std::string, std::string>> pages;
    fs::path corpus = SINTESI_CORPUS_DIR;
    if (fs::is_directory(corpus))
        for (const auto &e : fs::directory_iterator(corpus))
            if (e.path().extension() == ".svg") pages.emplace_back(e.path().filename().string(), read_file(e.path()));
    PageOptions all;
    all.background = all.colours = all.fill_none = all.dashes = all.missing = all.unclassed = all.crlf = true;
    PageOptions unshared = all;
    unshared.distinct = 100000, unshared.records = 2000, unshared.seed = 5;
    for (const PageOptions &o : {PageOptions{}, all, unshared}) {
        char *data = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(generate_page_in_memory(o, &data, &size), 1);
        pages.emplace_back("generated", std::string(data, size));
        std::free(data);
    }
    PathWork work;
    std::size_t paths = 0, before = 0, after = 0;
    for (const auto &[name, page] : pages) {
        SCOPED_TRACE(name);
        int differences = 0;
        for (const auto &[d, stroked] : page_paths(page)) {
            differences += check_round_trip(d, stroked, &work, &after) + check_round_trip(d, true, &work);
            before += d.size();
            ++paths;
            if (differences > 3) break;
        }
        EXPECT_EQ(differences, 0);
    }
    EXPECT_GT(paths, 0u);
    std::printf("path data: %zu paths of %zu pages, %zu bytes of d rewritten to %zu (%.3f)\n", paths, pages.size(),
                before, after, double(after) / double(before));
}

}  // namespace
