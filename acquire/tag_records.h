// The parsed form of one source page: every line of the file and one record
// per line of the element run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sintesi {

enum class TagKind : std::int32_t { Polyline = 0, Path = 1, Use = 2, Unknown = 3 };

// Opening text of each kind, trailing space included ("<polyline ", ...);
// each is NUL-terminated as well.
inline constexpr std::string_view kind_pattern[3] = {"<polyline ", "<path ", "<use "};

inline constexpr int class_count = 23;
inline constexpr std::int32_t no_class = class_count;  // the class_index of a line naming none
inline constexpr std::string_view class_name[class_count] = {
    "Accidental", "Arpeggio", "Articulation", "BarLine", "Beam", "Bracket",
    "Clef", "Dynamic", "Hook", "InstrumentName", "KeySig", "LedgerLine",
    "Note", "NoteDot", "Page", "Rest", "SlurSegment", "StaffLines",
    "StaffText", "Stem", "Tempo", "Text", "TimeSig"};

// Attribute patterns in the order of the value fields of TagRecord.
inline constexpr int attribute_count = 9;
inline constexpr const char *attribute_pattern[attribute_count] = {
    " fill=\"", " stroke=\"", " stroke-width=\"", " stroke-linecap=\"",
    " stroke-linejoin=\"", " fill-rule=\"", " transform=\"", " points=\"",
    " d=\""};
inline constexpr std::string_view attribute_name[attribute_count] = {
    "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "fill-rule", "transform", "points", "d"};

// Position of an attribute name in the attribute table, or -1. Every line
// of a page asks it for each of its attributes: the names are told apart by
// their length first.
inline int attribute_of_name(const char *name, std::size_t length) {
    auto is = [&](int i) { return attribute_name[i] == std::string_view(name, length) ? i : -1; };
    switch (length) {
        case 1: return is(8);
        case 4: return is(0);
        case 6: return name[0] == 's' ? is(1) : is(7);
        case 9: return name[0] == 'f' ? is(5) : is(6);
        case 12: return is(2);
        case 14: return is(3);
        case 15: return is(4);
        default: return -1;
    }
}

// One heap block: the text of the file (split in place at its line feeds,
// NUL-terminated) followed by one reference per line. `text` is the block.
struct LineTable {
    char *text = nullptr;
    char **line = nullptr;
    // The 1-based line that holds the text's first NUL, 0 when it has none:
    // the NUL ends that line for every reader and hides what follows.
    std::uint32_t nul_line = 0;
    // A Ctrl-Z ended the text before the end of its file.
    bool cut_by_ctrl_z = false;
};

struct TagRecord {
    TagKind kind;
    std::int32_t class_index;
    std::int32_t ref_id;
    // Length of the d text (0 when absent), kept from parsing: outlines are
    // hashed, compared and copied by length.
    std::uint32_t d_length;
    // outline_hash of the d text, taken while parsing has it at hand: shared
    // outlines are numbered by it.
    std::uint64_t d_hash;
    char *line;
    // Value references into the line table; null when the attribute is absent.
    char *fill;
    char *stroke;
    char *stroke_width;
    char *stroke_linecap;
    char *stroke_linejoin;
    char *fill_rule;
    char *transform;
    char *points;
    char *d;
    // First attribute of the line that is neither class nor one of the nine
    // above (stroke-dasharray, opacity...), copied verbatim to the element
    // line; null when the line has none.
    char *other;
};

// Value fields of a record by attribute table position.
inline constexpr char *TagRecord::*value_field[attribute_count] = {
    &TagRecord::fill,      &TagRecord::stroke,    &TagRecord::stroke_width,
    &TagRecord::stroke_linecap, &TagRecord::stroke_linejoin, &TagRecord::fill_rule,
    &TagRecord::transform, &TagRecord::points,    &TagRecord::d};
inline char *&record_value(TagRecord &r, int attribute) { return r.*value_field[attribute]; }
inline char *record_value(const TagRecord &r, int attribute) { return r.*value_field[attribute]; }

// Walks the attributes of a parsed line from `p` (a record's `other`, or any
// attribute start of it). Parsing checked the line's form and turned each
// quote into a NUL, so attributes read as: spaces, name, "=", NUL, value,
// NUL. A value shortened in place is followed by NULs up to its old end; the
// list always goes on with a space, "/" or ">". Returns false past the last.
struct LineAttribute {
    const char *name;
    std::size_t name_length;
    const char *value;
    std::size_t value_length;
};

inline bool next_attribute(const char *&p, LineAttribute &a) {
    while (*p == ' ') ++p;
    if (*p == '\0' || *p == '/' || *p == '>') return false;
    a.name = p;
    while (*p != '=') ++p;
    a.name_length = static_cast<std::size_t>(p - a.name);
    a.value = p + 2;
    a.value_length = std::strlen(a.value);
    p = a.value + a.value_length;
    while (*p == '\0') ++p;
    return true;
}

// Whether a record's line carries an attribute named `name` besides those
// the record holds (a record's `other` attributes); its value in *value
// where given.
inline bool other_attribute(const TagRecord &r, std::string_view name, std::string_view *value = nullptr) {
    const char *p = r.other;
    for (LineAttribute a; p && next_attribute(p, a);) {
        if (std::string_view(a.name, a.name_length) != name) continue;
        if (value) *value = std::string_view(a.value, a.value_length);
        return true;
    }
    return false;
}

inline constexpr std::uint32_t no_numeric_id = 0xFFFFFFFFu;

// The value of an id written as a definition's number is ("0", or digits
// without a leading zero, below 2^31), or no_numeric_id; 0 for a value
// with a character reference, which may spell any number.
std::uint32_t numeric_id(const char *value, std::size_t length);

// The same for an id that must begin with `prefix`, the number following it.
std::uint32_t prefixed_numeric_id(const char *value, std::size_t length, std::string_view prefix);

// The next id attribute of the text [s, s + n) from *at: "id" at the start
// or after a blank, "=" with blanks around it as XML allows, and a double-
// or single-quoted value. Gives the value and moves *at past it.
bool next_id_attribute(const char *s, std::size_t n, std::size_t *at, std::string_view *value);

// The least numeric id, after `prefix`, among the id attributes of a text,
// or no_numeric_id.
std::uint32_t least_numeric_id_in(const char *text, std::string_view prefix = {});

// Where the svg root's start tag stands in the header: its name ends at byte
// name_end of line `line`, its closing '>' at byte `close` of line
// close_line (line indexes of the line table).
struct RootTag {
    std::uint32_t line = 0;
    std::uint32_t name_end = 0;
    std::uint32_t close_line = 0;
    std::uint32_t close = 0;
};

struct TagSet {
    LineTable line_table;
    TagRecord *records = nullptr;
    std::uint32_t line_count = 0;
    std::uint32_t record_count = 0;
    std::uint32_t size_budget = 0;
    // The line table's index of the first line of the element run: record k
    // holds line run_first + k.
    std::uint32_t run_first = 0;
    // Records at the start of the run that name no class of the table (a
    // page background): the copy writes them first, each as a group of its
    // own.
    std::uint32_t lead_count = 0;
    // Lines of the source that the copy begins with, as the source writes
    // them (at most three): those through the end of the svg start tag (the
    // XML declaration, the tag), then those that hold only blanks, comments,
    // title, desc or metadata.
    std::uint32_t header_count = 0;
    RootTag root;
    // The least id in decimal digits ("0", "17") that a header or element
    // line carries, or no_numeric_id: the definitions block numbers its
    // outlines so, and an equal id would take their place.
    std::uint32_t least_numeric_id = no_numeric_id;
};

// The hash by which outlines of `n` bytes are numbered (their length is part
// of it). Parsing takes it with key 0; the numbering takes it again with a
// key of its own where outlines chosen to collide crowd its table.
std::uint64_t outline_hash(const char *text, std::size_t n, std::uint64_t key = 0);

// Frees both blocks of a TagSet and clears it. Accepts null and empty sets.
void release_tags(TagSet *tags);

}  // namespace sintesi
