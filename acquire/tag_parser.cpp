#include "acquire/tag_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "acquire/large_block.h"
#include "acquire/line_table.h"
#include "acquire/parts.h"
#include "acquire/source_lines.h"

namespace sintesi {

namespace {

constexpr std::int32_t no_class = class_count;

bool starts_with(const char *text, const char *prefix, std::size_t length) {
    return std::strncmp(text, prefix, length) == 0;
}

std::int32_t class_of_value(const char *value, std::size_t length) {
    // Class names begin with a capital letter; most values (colours,
    // numbers, outlines, keywords) are ruled out by their first byte.
    if (length == 0 || length > 14 || value[0] < 'A' || value[0] > 'Z') return no_class;
    std::string_view v(value, length);
    for (std::int32_t i = 0; i < class_count; ++i)
        if (class_name[i][0] == value[0] && class_name[i] == v) return i;
    return no_class;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

// The exact reading of a line: each search looks for the first occurrence of
// its pattern anywhere in the line.
void read_line_by_search(const char *line, TagRecord &record) {
    record.kind = TagKind::Unknown;
    for (int k = 0; k < 3; ++k)
        if (std::strstr(line, kind_pattern[k])) {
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

// Reads one line of the element run into `record`, then ends every value at
// its closing quote. The line is read as a start tag: the element name, then
// attributes written as spaces, a name, "=" and a double-quoted value, then
// "/>" or ">". A line that is no such tag, or one in which a pattern search
// would find a value elsewhere than in the attribute of that name, cannot be
// copied faithfully and is refused (false).
bool parse_run_line(char *line, TagRecord &record, std::uint32_t &least_id) {
    record = TagRecord{};
    record.line = line;
    record.class_index = no_class;
    const bool polyline = line[1] == 'p' && line[2] == 'o';
    record.kind = polyline ? TagKind::Polyline : TagKind::Path;
    char *p = line + (polyline ? 9 : 5);
    bool suspicious = false;  // a value that could hold a pattern's match
    bool self_closed = false;
    for (;;) {
        if (*p != ' ') {
            if (*p == '/' && p[1] == '>') {
                self_closed = true;
                p += 2;
                break;
            }
            if (*p == '>') {
                ++p;
                break;
            }
            return false;
        }
        while (*p == ' ') ++p;
        if (*p == '/' || *p == '>') continue;
        char *name = p;
        while (is_name_char(*p)) ++p;
        std::size_t name_length = p - name;
        if (name_length == 0 || p[0] != '=' || p[1] != '"') return false;
        char *value = p + 2;
        char *close = std::strchr(value, '"');
        if (!close) return false;
        // Values end at a NUL where their quotes stood.
        value[-1] = '\0';
        *close = '\0';
        std::size_t value_length = close - value;
        if (value_length && close[-1] == '=') suspicious = true;
        int attribute = attribute_of_name(name, name_length);
        if (attribute >= 0) {
            if (!record_value(record, attribute)) {
                record_value(record, attribute) = value;
                if (attribute == attribute_count - 1) {
                    record.d_length = static_cast<std::uint32_t>(value_length);
                    record.d_hash = outline_hash(value, value_length);
                }
            }
        } else if (!(name_length == 5 && std::memcmp(name, "class", 5) == 0)) {
            if (!record.other) record.other = name;
            if (name_length == 2 && name[0] == 'i' && name[1] == 'd') {
                std::uint32_t id = numeric_id(value, value_length);
                if (id < least_id) least_id = id;
            }
        }
        std::int32_t cls = class_of_value(value, value_length);
        if (cls < record.class_index) record.class_index = cls;
        p = close + 1;
    }
    // After the tag only blanks, or the element's own end tag when the start
    // tag is not self-closing.
    if (!self_closed) {
        const char *end_tag = polyline ? "</polyline>" : "</path>";
        std::size_t n = std::strlen(end_tag);
        if (starts_with(p, end_tag, n)) p += n;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p) return false;
    // A "<" past the tag's own could start a kind pattern inside a value.
    if (std::memchr(line + 1, '<', p - line - 1)) suspicious = true;
    if (suspicious) {
        // Every NUL before the end of the line was a quote: put them back
        // for the pattern searches, then end the values again.
        for (char *q = line; q < p; ++q)
            if (!*q) *q = '"';
        TagRecord exact{};
        read_line_by_search(line, exact);
        for (char *q = line; q < p; ++q)
            if (*q == '"') *q = '\0';
        if (exact.kind != record.kind || exact.class_index != record.class_index) return false;
        for (int a = 0; a < attribute_count; ++a)
            if (record_value(exact, a) != record_value(record, a)) return false;
    }
    return true;
}

// Key of the sort: 24 classes (23 and "none") in each of the two kinds.
inline std::uint32_t sort_key(const TagRecord &r) {
    return static_cast<std::uint32_t>(r.kind) * (class_count + 1) + static_cast<std::uint32_t>(r.class_index);
}

// Stable counting sort by kind, then class, in parts side by side on a
// large run: each part counts the keys of its slice of records; a record's
// place is then the count of the keys before its own, plus that of its own
// key in the parts before, plus the records of its key met before it in its
// part. The records are copied to a new array, or, when no memory is left for
// a copy or when the records outweigh half the source (pages of very short
// lines, where a second array would take more memory than the speed is
// worth), moved in place along the cycles of that permutation, with each
// record's place kept in its ref_id (free until the writer numbers paths).
TagRecord *sort_records(TagRecord *all, std::uint32_t from, std::uint32_t total, std::size_t source_size,
                        PartThreads *threads) {
    TagRecord *records = all + from;
    const std::uint32_t count = total - from;
    constexpr std::uint32_t keys = 2 * (class_count + 1);
    const unsigned parts = part_count(std::size_t{count} * sizeof(TagRecord));
    auto slice = [&](unsigned p) { return part_start(0u, count, p, parts); };
    std::uint32_t place[max_parts][keys] = {};
    // Each part counts and places in a table of its own, copied in and out
    // once: parts writing side by side into neighbouring entries would pass
    // the memory holding them back and forth.
    auto tally = [&](unsigned p) {
        std::uint32_t counted[keys] = {};
        for (std::uint32_t i = slice(p); i < slice(p + 1); ++i) ++counted[sort_key(records[i])];
        std::memcpy(place[p], counted, sizeof counted);
    };
    run_in_parts(threads, parts, tally);
    std::uint32_t next = 0;
    for (std::uint32_t k = 0; k < keys; ++k)
        for (unsigned p = 0; p < parts; ++p) {
            std::uint32_t n = place[p][k];
            place[p][k] = next;
            next += n;
        }
    const std::size_t bytes = std::size_t{total} * sizeof(TagRecord);
    if (auto *sorted = 2 * bytes <= source_size ? static_cast<TagRecord *>(std::malloc(bytes)) : nullptr) {
        // Each part faults in the pages that it writes.
        advise_large_block(sorted, bytes, false);
        std::memcpy(sorted, all, std::size_t{from} * sizeof(TagRecord));
        TagRecord *out = sorted + from;
        auto move = [&](unsigned p) {
            std::uint32_t at[keys];
            std::memcpy(at, place[p], sizeof at);
            for (std::uint32_t i = slice(p); i < slice(p + 1); ++i) out[at[sort_key(records[i])]++] = records[i];
        };
        run_in_parts(threads, parts, move);
        std::free(all);
        return sorted;
    }
    for (unsigned p = 0; p < parts; ++p)
        for (std::uint32_t i = slice(p); i < slice(p + 1); ++i)
            records[i].ref_id = static_cast<std::int32_t>(place[p][sort_key(records[i])]++);
    for (std::uint32_t i = 0; i < count; ++i) {
        while (static_cast<std::uint32_t>(records[i].ref_id) != i) {
            std::uint32_t j = static_cast<std::uint32_t>(records[i].ref_id);
            TagRecord moved = records[j];
            records[j] = records[i];
            records[i] = moved;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) records[i].ref_id = 0;
    return all;
}

// The end of the element run that begins at `first`: the first line after
// it that is no run line, or `count`. A large page is searched in parts side
// by side.
std::uint32_t run_end(char **line, std::uint32_t first, std::uint32_t count, std::size_t bytes,
                      PartThreads *threads) {
    unsigned parts = part_count(bytes);
    std::uint32_t found[max_parts];
    auto search = [&](unsigned p) {
        std::uint32_t at = part_start(first, count, p, parts), to = part_start(first, count, p + 1, parts);
        // The line starts lie apart in the text: fetch those ahead.
        for (; at < to; ++at) {
            if (at + lookahead < to) __builtin_prefetch(line[at + lookahead]);
            if (!is_run_line(line[at])) break;
        }
        found[p] = at;
    };
    run_in_parts(threads, parts, search);
    // The first part that stops short of its end holds the run's end.
    for (unsigned p = 0; p < parts; ++p)
        if (found[p] < part_start(first, count, p + 1, parts)) return found[p];
    return count;
}

// Parses the run lines [first, end) into records[0, end - first), a large
// run in parts side by side, each part a slice of about equal bytes. Returns
// the first line that cannot be copied faithfully, or `end`.
std::uint32_t parse_run(char **line, std::uint32_t first, std::uint32_t end, TagRecord *records,
                        PartThreads *threads, std::uint32_t *least_id) {
    // Run lines are present and in address order: the run's bytes are the
    // span from its first line to the end of its last.
    const char *from = line[first];
    const char *to = line[end - 1] + std::strlen(line[end - 1]);
    unsigned parts = part_count(static_cast<std::size_t>(to - from));
    std::uint32_t start[max_parts + 1];
    start[0] = first;
    start[parts] = end;
    for (unsigned p = 1; p < parts; ++p) {
        // First line of the slice: the first that begins at or after its
        // share of the bytes.
        const char *at = part_start(from, to, p, parts);
        start[p] = static_cast<std::uint32_t>(std::lower_bound(line + start[p - 1], line + end, at) - line);
    }
    std::uint32_t bad[max_parts], least[max_parts];
    auto parse = [&](unsigned p) {
        TagRecord *slice = records + (start[p] - first);
        advise_large_block(slice, std::size_t{start[p + 1] - start[p]} * sizeof(TagRecord), true);
        bad[p] = end;
        least[p] = no_numeric_id;
        for (std::uint32_t i = start[p]; i < start[p + 1]; ++i)
            if (!parse_run_line(line[i], slice[i - start[p]], least[p])) {
                bad[p] = i;
                break;
            }
    };
    run_in_parts(threads, parts, parse);
    for (unsigned p = 0; p < parts; ++p)
        if (least[p] < *least_id) *least_id = least[p];
    for (unsigned p = 0; p < parts; ++p)
        if (bad[p] < end) return bad[p];
    return end;
}

int refuse(TagSet *tags, AcquireNote *note, UnkeptLine why) {
    if (note) note->refused_line = why.line, note->refusal = why.refusal;
    release_tags(tags);
    return 0;
}

// What makes the text no whole page, before any of its lines is looked at:
// no page at all, a NUL that hides the rest of it, or a missing end (named
// by the Ctrl-Z that ended the text early, when one did).
UnkeptLine page_problem(const LineTable &table, std::uint32_t line_count, UnkeptLine lines) {
    if (lines.refusal == Refusal::NotAPage) return lines;
    if (table.nul_line) return {table.nul_line, Refusal::LineNotKept};
    if (lines.refusal == Refusal::Truncated)
        return table.cut_by_ctrl_z ? UnkeptLine{line_count, Refusal::CutByCtrlZ} : lines;
    return {};
}

// A compact copy begins its lines after the header with its definitions
// block: its first definition, or its end when it holds none.
bool is_definitions_block(char **line, std::uint32_t count, std::uint32_t number, std::uint32_t header_count) {
    if (number != header_count + 1 || number >= count || !line[number - 1] || !line[number]) return false;
    return std::strcmp(line[number - 1], "<defs>") == 0 &&
           (starts_with(line[number], "<path id=", 9) || std::strcmp(line[number], "</defs>") == 0);
}

// Everything after reading the line table.
int acquire_from_table(TagSet *tags, AcquireNote *note) {
    char **line = tags->line_table.line;
    const std::uint32_t count = tags->line_count;
    // The size budget: each line's length plus 2. Present lines come first
    // and lie one after the other, each ended by one separator, so their
    // lengths add up to the span from the first to the end of the last,
    // less the separators between them.
    std::uint32_t present = count;
    while (present > 0 && !line[present - 1]) --present;
    std::uint64_t budget = 2 * std::uint64_t{count};
    if (present > 0)
        budget += static_cast<std::uint64_t>(line[present - 1] - line[0]) - (present - 1) + std::strlen(line[present - 1]);
    if (budget > 0xFFFFFFFFu) {
        if (note) note->too_large = true;
        release_tags(tags);
        return 0;
    }
    tags->size_budget = static_cast<std::uint32_t>(budget);

    std::uint32_t first = 0;
    while (first < count && !is_run_line(line[first])) ++first;
    // One set of threads serves every round of parts below.
    PartThreads threads;
    std::uint32_t end = run_end(line, first, count, tags->size_budget, &threads);

    SourceCheck check = check_source_lines(line, count, first, end);
    tags->header_count = check.header_count;
    if (UnkeptLine page = page_problem(tags->line_table, count, check.problem); page.refusal != Refusal::None)
        return refuse(tags, note, page);
    UnkeptLine problem = check.problem;
    if (first < end) {
        tags->record_count = end - first;
        tags->records = static_cast<TagRecord *>(std::calloc(tags->record_count, sizeof(TagRecord)));
        if (!tags->records) {
            if (note) note->error = ENOMEM;
            release_tags(tags);
            return 0;
        }
        std::uint32_t bad = parse_run(line, first, end, tags->records, &threads, &tags->least_numeric_id);
        // The first line in the file that the copy cannot keep is named.
        if (bad < end && (problem.refusal == Refusal::None || bad + 1 < problem.line))
            problem = {bad + 1, Refusal::RunLineNotPlain};
    }
    if (problem.refusal != Refusal::None) {
        if (problem.refusal == Refusal::LineNotKept && is_definitions_block(line, count, problem.line, check.header_count))
            problem.refusal = Refusal::AlreadyCompact;
        return refuse(tags, note, problem);
    }
    for (std::uint32_t i = 0; i < check.header_count; ++i)
        if (std::uint32_t id = line[i] ? least_numeric_id_in(line[i]) : no_numeric_id; id < tags->least_numeric_id)
            tags->least_numeric_id = id;
    if (first == end) return 1;  // no element run: nothing more to read

    // Records that name no class, at the start of the run, keep their place:
    // on real pages this is the white page background, which must stay under
    // everything else.
    std::uint32_t lead = 0;
    while (lead < tags->record_count && tags->records[lead].class_index == no_class) ++lead;
    tags->lead_count = lead;
    tags->records = sort_records(tags->records, lead, tags->record_count, tags->size_budget, &threads);
    return 1;
}

}  // namespace

bool is_run_line(const char *line) {
    return line && (starts_with(line, "<polyline ", 10) || starts_with(line, "<path ", 6));
}

const char *find_attribute(const char *line, const char *pattern) {
    if (!line || !pattern) return nullptr;
    const char *at = std::strstr(line, pattern);
    return at ? at + std::strlen(pattern) : nullptr;
}

int compare_by_kind(const TagRecord &a, const TagRecord &b) {
    return a.kind > b.kind ? 1 : a.kind < b.kind ? -1 : 0;
}

int compare_by_class(const TagRecord &a, const TagRecord &b) {
    return a.class_index > b.class_index ? 1 : a.class_index < b.class_index ? -1 : 0;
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
    if (!tags->line_table.text) {
        if (note) {
            note->error = error;
            note->too_large = error == EFBIG;
        }
        *tags = TagSet{};
        return 0;
    }
    return acquire_from_table(tags, note);
}

int acquire_tags_from_memory(const char *data, std::size_t size, TagSet *tags, AcquireNote *note) {
    if (note) *note = AcquireNote{};
    if (!tags) return 0;
    *tags = TagSet{};
    if (!data && size) return 0;
    tags->line_table = line_table_from_memory(&tags->line_count, data ? data : "", size, '\n');
    if (!tags->line_table.text) {
        if (note) {
            note->too_large = size >= 0xFFFFFFFFu;
            note->error = note->too_large ? EFBIG : ENOMEM;
        }
        *tags = TagSet{};
        return 0;
    }
    return acquire_from_table(tags, note);
}

}  // namespace sintesi
