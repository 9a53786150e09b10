#include "acquire/tag_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "acquire/line_table.h"
#include "acquire/source_lines.h"

namespace sintesi {

namespace {

std::int32_t class_of_value(const char *value, std::size_t length) {
    // Class names begin with a capital letter and stand in byte order; most
    // values (colours, numbers, outlines, keywords) are ruled out by their
    // first byte or their length.
    if (length == 0 || length > 14 || value[0] < 'A' || value[0] > 'Z') return no_class;
    const std::string_view v(value, length);
    const std::string_view *at = std::lower_bound(class_name, class_name + class_count, v);
    return at < class_name + class_count && *at == v ? static_cast<std::int32_t>(at - class_name) : no_class;
}

// The bytes of an attribute name: letters, digits, '-', '_', ':' and '.'.
constexpr struct NameChars {
    bool in[256] = {};
    constexpr NameChars() {
        for (int c = 0; c < 256; ++c)
            in[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == ':' || c == '.';
    }
} name_chars;

bool is_name_char(char c) { return name_chars.in[static_cast<unsigned char>(c)]; }

// The exact reading of a line: each search looks for the first occurrence of
// its pattern anywhere in the line.
void read_line_by_search(const char *line, TagRecord &record) {
    record.kind = TagKind::Unknown;
    for (int k = 0; k < 3; ++k)
        if (std::strstr(line, kind_pattern[k].data())) {
            record.kind = static_cast<TagKind>(k);
            break;
        }
    record.class_index = no_class;
    char pattern[32];
    for (std::int32_t i = 0; i < class_count; ++i) {
        std::size_t n = class_name[i].size();
        pattern[0] = '"';
        std::memcpy(pattern + 1, class_name[i].data(), n);
        pattern[n + 1] = '"';
        pattern[n + 2] = '\0';
        if (std::strstr(line, pattern)) {
            record.class_index = i;
            break;
        }
    }
    for (int a = 0; a < attribute_count; ++a)
        record_value(record, a) = const_cast<char *>(find_attribute(line, attribute_pattern[a]));
}

// What reading the attributes of a run line found besides its record.
struct TagReading {
    bool self_closed = false;
    bool suspicious = false;  // a value that a pattern search could match into
    std::uint32_t least_id = no_numeric_id;
};

// One attribute of a run line: a value of the record (its first occurrence),
// the class, or the first other attribute, which the copy writes verbatim.
void take_attribute(TagRecord &record, const char *name, std::size_t name_length, char *value,
                    std::size_t value_length, TagReading &reading) {
    if (value_length && value[value_length - 1] == '=') reading.suspicious = true;
    if (int attribute = attribute_of_name(name, name_length); attribute >= 0) {
        // A repeated attribute keeps its first value, but its later values
        // can still name the class, as they do for a search of the line.
        if (!record_value(record, attribute)) {
            record_value(record, attribute) = value;
            if (attribute == attribute_count - 1) {
                record.d_length = static_cast<std::uint32_t>(value_length);
                record.d_hash = outline_hash(value, value_length);
            }
        }
    } else if (std::string_view(name, name_length) != "class") {
        if (!record.other) record.other = const_cast<char *>(name);
        if (std::string_view(name, name_length) == "id") {
            std::uint32_t id = numeric_id(value, value_length);
            if (id < reading.least_id) reading.least_id = id;
        }
    }
    std::int32_t cls = class_of_value(value, value_length);
    if (cls < record.class_index) record.class_index = cls;
}

// Reads the attributes of the start tag from `p`, just after the element
// name: spaces, a name, "=" and a double-quoted value, each value ended at a
// NUL where its closing quote was, up to "/>" or ">". Returns the position
// after the tag, or null where the line holds no such tag.
char *read_attributes(char *p, TagRecord &record, TagReading &reading) {
    for (;;) {
        if (*p == '/' && p[1] == '>') return reading.self_closed = true, p + 2;
        if (*p == '>') return p + 1;
        if (*p != ' ') return nullptr;
        while (*p == ' ') ++p;
        if (*p == '/' || *p == '>') continue;
        char *name = p;
        while (is_name_char(*p)) ++p;
        const std::size_t name_length = static_cast<std::size_t>(p - name);
        if (name_length == 0 || p[0] != '=' || p[1] != '"') return nullptr;
        char *value = p + 2, *close = std::strchr(value, '"');
        if (!close) return nullptr;
        value[-1] = '\0';
        *close = '\0';
        take_attribute(record, name, name_length, value, static_cast<std::size_t>(close - value), reading);
        p = close + 1;
    }
}

// After the start tag only blanks may follow, and before them the
// element's own end tag when the tag does not close itself: an element left
// open would hold the lines after it, which no renderer draws as elements of
// the page. Returns the end of the line, or null.
char *end_of_run_line(char *p, TagKind kind, bool self_closed) {
    const std::string_view end_tag = kind == TagKind::Polyline ? "</polyline>" : "</path>";
    if (!self_closed) {
        if (!begins_with(p, end_tag)) return nullptr;
        p += end_tag.size();
    }
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return *p ? nullptr : p;
}

// Whether the pattern searches, which look anywhere in the line, find what
// the attribute reading found. Every NUL before `end` was a quote: they are
// put back for the searches, then the values are ended again.
bool searches_agree(char *line, char *end, const TagRecord &record) {
    for (char *q = line; q < end; ++q)
        if (!*q) *q = '"';
    TagRecord exact{};
    read_line_by_search(line, exact);
    for (char *q = line; q < end; ++q)
        if (*q == '"') *q = '\0';
    if (exact.kind != record.kind || exact.class_index != record.class_index) return false;
    for (int a = 0; a < attribute_count; ++a)
        if (record_value(exact, a) != record_value(record, a)) return false;
    return true;
}

// Reads one line of the element run into `record`. A line that is no plain
// start tag, or one in which a pattern search would find a value elsewhere
// than in the attribute of that name, cannot be copied faithfully and is
// refused (false).
bool parse_run_line(char *line, TagRecord &record, std::uint32_t &least_id) {
    record = TagRecord{};
    record.line = line;
    record.class_index = no_class;
    record.kind = line[1] == 'p' && line[2] == 'o' ? TagKind::Polyline : TagKind::Path;
    TagReading reading;
    char *after = read_attributes(line + kind_pattern[static_cast<int>(record.kind)].size() - 1, record, reading);
    char *end = after ? end_of_run_line(after, record.kind, reading.self_closed) : nullptr;
    if (!end) return false;
    // A "<" past the tag's own could start a kind pattern inside a value.
    if (reading.suspicious || std::memchr(line + 1, '<', static_cast<std::size_t>(end - line - 1)))
        if (!searches_agree(line, end, record)) return false;
    if (reading.least_id < least_id) least_id = reading.least_id;
    return true;
}

// Parses the run lines [first, end) into records[0, end - first). Returns
// the first line that cannot be copied faithfully, or `end`.
std::uint32_t parse_run(char **line, std::uint32_t first, std::uint32_t end, TagRecord *records,
                        std::uint32_t *least_id) {
    for (std::uint32_t i = first; i < end; ++i)
        if (!parse_run_line(line[i], records[i - first], *least_id)) return i;
    return end;
}

// The size budget: each line's length plus 2. Present lines come first and
// lie one after the other, each ended by one separator, so their lengths add
// up to the span from the first to the end of the last, less the separators.
std::uint64_t size_budget(char *const *line, std::uint32_t count) {
    std::uint32_t present = count;
    while (present > 0 && !line[present - 1]) --present;
    std::uint64_t budget = 2 * std::uint64_t{count};
    if (present > 0)
        budget += static_cast<std::uint64_t>(line[present - 1] - line[0]) - (present - 1) + std::strlen(line[present - 1]);
    return budget;
}

int refuse(TagSet *tags, AcquireNote *note, UnkeptLine why) {
    if (note) note->refused_line = why.line, note->refusal = why.refusal;
    release_tags(tags);
    return 0;
}

int out_of_memory(TagSet *tags, AcquireNote *note) {
    if (note) note->error = ENOMEM;
    release_tags(tags);
    return 0;
}

// What makes the text no whole page, before any of its lines is looked at:
// no page at all, a NUL that hides the rest of it, or a missing end (named
// by the Ctrl-Z that ended the text early, when one did).
UnkeptLine page_problem(const LineTable &table, std::uint32_t line_count, UnkeptLine lines) {
    if (lines.refusal == Refusal::NotAPage || lines.refusal == Refusal::Utf16) return lines;
    if (table.nul_line) return {table.nul_line, Refusal::LineNotKept};
    if (lines.refusal == Refusal::Truncated)
        return table.cut_by_ctrl_z ? UnkeptLine{line_count, Refusal::CutByCtrlZ} : lines;
    return {};
}

// Whether a line opens with the first definition of a compact copy: its
// id, which comes first, is the copy's number 0 after its prefix, if any
// (which never ends with a digit). The line may have been parsed as one of
// the run: its quotes are NULs.
bool is_first_definition(const char *line) {
    constexpr std::string_view opening = "<path id=";
    if (!begins_with(line, opening) || (line[opening.size()] != '"' && line[opening.size()] != '\0')) return false;
    const char *value = line + opening.size() + 1;
    const std::size_t length = std::strcspn(value, "\"");
    const bool digit_before = length > 1 && value[length - 2] >= '0' && value[length - 2] <= '9';
    return length > 0 && value[length - 1] == '0' && !digit_before;
}

// A compact copy begins its lines after the header with its definitions
// block: its first definition, or its end when it holds none.
bool is_definitions_block(char **line, std::uint32_t count, std::uint32_t number, std::uint32_t header_count) {
    if (number != header_count + 1 || number >= count || !line[number - 1] || !line[number]) return false;
    return std::strcmp(line[number - 1], "<defs>") == 0 &&
           (is_first_definition(line[number]) || std::strcmp(line[number], "</defs>") == 0);
}

// The least numeric id of the header lines, to the TagSet's.
void note_header_ids(TagSet *tags) {
    for (std::uint32_t i = 0; i < tags->header_count; ++i)
        if (const char *line = tags->line_table.line[i])
            if (std::uint32_t id = least_numeric_id_in(line); id < tags->least_numeric_id) tags->least_numeric_id = id;
}

// Whether a line belongs to an element run: it begins, at its first
// character, with one of the first two kind patterns. Parsing leaves that
// beginning as it was, and no line before the run has it.
bool is_run_line(const char *line) {
    return line && (begins_with(line, kind_pattern[0]) || begins_with(line, kind_pattern[1]));
}

// Everything after reading the line table.
int acquire_from_table(TagSet *tags, AcquireNote *note) {
    char **line = tags->line_table.line;
    const std::uint32_t count = tags->line_count;
    const std::uint64_t budget = size_budget(line, count);
    if (budget > 0xFFFFFFFFu) {
        if (note) note->too_large = true;
        release_tags(tags);
        return 0;
    }
    tags->size_budget = static_cast<std::uint32_t>(budget);
    std::uint32_t first = 0;
    while (first < count && !is_run_line(line[first])) ++first;
    std::uint32_t end = first;
    while (end < count && is_run_line(line[end])) ++end;

    SourceCheck check = check_source_lines(line, count, first, end);
    if (note) note->root_line = check.root_line;
    tags->header_count = check.header_count;
    tags->root = check.root;
    if (UnkeptLine page = page_problem(tags->line_table, count, check.problem); page.refusal != Refusal::None)
        return refuse(tags, note, page);
    UnkeptLine problem = check.problem;
    if (first < end) {
        tags->record_count = end - first;
        tags->records = static_cast<TagRecord *>(std::calloc(tags->record_count, sizeof(TagRecord)));
        if (!tags->records) return out_of_memory(tags, note);
        std::uint32_t bad = parse_run(line, first, end, tags->records, &tags->least_numeric_id);
        // The first line in the file that the copy cannot keep is named.
        if (bad < end && (problem.refusal == Refusal::None || bad + 1 < problem.line))
            problem = {bad + 1, Refusal::RunLineNotPlain};
    }
    if (problem.refusal == Refusal::LineNotKept && is_definitions_block(line, count, problem.line, check.header_count))
        problem.refusal = Refusal::AlreadyCompact;
    if (problem.refusal != Refusal::None) return refuse(tags, note, problem);
    note_header_ids(tags);
    // Records that name no class, at the start of the run, keep their place:
    // on real pages this is the white page background, which must stay under
    // everything else.
    tags->run_first = first;
    while (tags->lead_count < tags->record_count && tags->records[tags->lead_count].class_index == no_class)
        ++tags->lead_count;
    return 1;
}

// Everything after making the line table, or the reason it could not be
// made (`error`, as the table's reader gave it).
int acquire_read_table(TagSet *tags, AcquireNote *note, int error) {
    if (!tags->line_table.text) {
        if (note) note->error = error, note->too_large = error == EFBIG;
        *tags = TagSet{};
        return 0;
    }
    return acquire_from_table(tags, note);
}

}  // namespace

const char *find_attribute(const char *line, const char *pattern) {
    if (!line || !pattern) return nullptr;
    const char *at = std::strstr(line, pattern);
    return at ? at + std::strlen(pattern) : nullptr;
}

int acquire_tags(const char *path, TagSet *tags, AcquireNote *note) {
    if (note) *note = AcquireNote{};
    if (!tags) return 0;
    if (!path) {
        release_tags(tags);
        return 0;
    }
    *tags = TagSet{};
    int error = 0;
    tags->line_table = read_line_table(&tags->line_count, path, '\n', &error);
    return acquire_read_table(tags, note, error);
}

int acquire_tags_from_memory(const char *data, std::size_t size, TagSet *tags, AcquireNote *note) {
    if (note) *note = AcquireNote{};
    if (!tags) return 0;
    *tags = TagSet{};
    int error = 0;
    tags->line_table = line_table_from_memory(&tags->line_count, data, size, '\n', &error);
    return acquire_read_table(tags, note, error);
}

}  // namespace sintesi
