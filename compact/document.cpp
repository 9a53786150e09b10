#include "compact/document.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "compact/group_style.h"
#include "compact/output_file.h"
#include "compact/shared_defs.h"
#include "compact/text_out.h"

namespace sintesi {

namespace {

// ---- ids that the source already uses --------------------------------------

// The least id that a record's line carries as a definition's number, or
// no_numeric_id.
std::uint32_t record_numeric_id(const TagRecord &r) {
    std::uint32_t least = no_numeric_id;
    const char *p = r.other;
    for (LineAttribute a; p && next_attribute(p, a);)
        if (std::string_view(a.name, a.name_length) == "id")
            if (std::uint32_t id = numeric_id(a.value, a.value_length); id < least) least = id;
    return least;
}

// The 1-based number of the first source line that carries an id below
// `ids`, which the definitions block gives its outlines.
std::uint32_t first_line_with_id_below(const TagSet *tags, std::uint32_t ids) {
    char **line = tags->line_table.line;
    for (std::uint32_t i = 0; i < tags->header_count; ++i)
        if (line[i] && least_numeric_id_in(line[i]) < ids) return i + 1;
    // Record k stands on run line k.
    for (std::uint32_t k = 0; k < tags->record_count; ++k)
        if (record_numeric_id(tags->records[k]) < ids) return tags->run_first + k + 1;
    return 0;
}

// An id that the source already gives an element would make a use refer to
// that element instead of its outline: such a source is refused once its
// outlines are numbered.
bool ids_collide(const TagSet *tags, std::int32_t ids, WriteNote *note) {
    if (ids == 0) return false;
    if (tags->least_numeric_id >= static_cast<std::uint32_t>(ids)) return false;
    if (note) {
        note->refused_line = first_line_with_id_below(tags, static_cast<std::uint32_t>(ids));
        note->refusal = Refusal::IdInUse;
    }
    return true;
}

// ---- lines of the copy -----------------------------------------------------

bool is_kept_by_record(const char *name, std::size_t n) {
    return attribute_of_name(name, n) >= 0 || std::string_view(name, n) == "class";
}

// The attributes of a record's line that no record field holds, verbatim, in
// source order.
void append_other_attributes(DocumentText *text, const char *p) {
    for (LineAttribute a; next_attribute(p, a);) {
        if (is_kept_by_record(a.name, a.name_length)) continue;
        append(text, a.name, a.name_length);
        append(text, "=\"", 2);
        append(text, a.value, a.value_length);
        append(text, "\" ", 2);
    }
}

void append_attribute(DocumentText *text, std::string_view piece, const char *value) {
    append(text, piece.data(), piece.size());
    append(text, value);
    append(text, "\" ", 2);
}

void append_group_head(DocumentText *text, std::int32_t class_index, const GroupStyle &s) {
    if (class_index < no_class) {
        append(text, "<g class=\"", 10);
        append(text, class_name[class_index].data(), class_name[class_index].size());
        append(text, "\"", 1);
    } else {
        append(text, "<g", 2);
    }
    const struct {
        std::string_view piece;
        const char *value;
    } items[6] = {{" stroke=\"", s.stroke},
                  {" stroke-width=\"", s.stroke_width},
                  {" stroke-linecap=\"", s.stroke_linecap},
                  {" stroke-linejoin=\"", s.stroke_linejoin},
                  {" fill=\"", s.fill},
                  {" fill-rule=\"", s.fill_rule}};
    for (const auto &item : items) {
        if (!item.value[0]) continue;
        append(text, item.piece.data(), item.piece.size());
        append(text, item.value);
        append(text, "\"", 1);
    }
    append(text, ">\n", 2);
}

void append_element(DocumentText *text, const GroupStyle &style, TagRecord &r) {
    const std::string_view opening = kind_pattern[static_cast<int>(r.kind)];
    append(text, opening.data(), opening.size());
    if (r.kind == TagKind::Use) {
        append(text, "href=\"#", 7);
        append_int(text, r.ref_id);
        append(text, "\" ", 2);
    }
    unsigned repeated = element_overrides(style, r);
    if (repeated & StyleStroke) append_attribute(text, "stroke=\"", r.stroke);
    if (repeated & StyleStrokeWidth) append_attribute(text, "stroke-width=\"", r.stroke_width);
    if (repeated & StyleLinecap) append_attribute(text, "stroke-linecap=\"", r.stroke_linecap);
    if (repeated & StyleLinejoin) append_attribute(text, "stroke-linejoin=\"", r.stroke_linejoin);
    if (repeated & StyleFill) append_attribute(text, "fill=\"", r.fill);
    if (repeated & StyleFillRule) append_attribute(text, "fill-rule=\"", r.fill_rule);
    if (r.other) append_other_attributes(text, r.other);
    if (r.transform) append_attribute(text, "transform=\"", r.transform);
    // Each element ends once: a polyline with its points, a path with its
    // outline, a use with nothing more.
    if (r.kind == TagKind::Polyline && r.points) {
        append(text, "points=\"", 8);
        append(text, r.points);
        append(text, "\"/>\n", 4);
    } else if (r.kind == TagKind::Path && r.d) {
        append(text, "d=\"", 3);
        append(text, r.d, r.d_length);
        append(text, "\"/>\n", 4);
    } else {
        append(text, "/>\n", 3);
    }
}

// A group of the copy: the records of one key (kind and class), or of two
// when the last class of the polylines is the first of the paths; its style
// is chosen from all its records as parsed, before any element line
// normalises them.
struct Group {
    std::int32_t class_index = no_class;
    StyleTally tally;
    GroupStyle style{};
};

// The element lines of one key are first written in a region of their own,
// `bound` bytes at `at`, then moved up in the copy's order, each group's
// behind its head.
struct KeyRegion {
    std::uint32_t records = 0;
    std::size_t bound = 0, at = 0, length = 0;
};

struct Groups {
    Group group[key_count];
    std::uint32_t count = 0;
    std::uint32_t of_key[key_count] = {};  // the group of each key
    KeyRegion region[key_count];
};

// An element line is never much longer than its source line: the bound of
// its room in a region.
constexpr std::size_t line_margin = 64;
// Room before each region for the group's head, which goes there when the
// element lines move up.
constexpr std::size_t head_room = 256;

// The length of record k's source line: run lines are consecutive lines of
// the source, each ending where the next begins. An accepted source has a
// line after its run, which holds the root's end tag; without one, the
// whole text bounds the last line.
std::size_t line_length(const TagSet *tags, std::uint32_t k) {
    const std::uint32_t next = tags->run_first + k + 1;
    if (next >= tags->line_count || !tags->line_table.line[next]) return tags->size_budget;
    return static_cast<std::size_t>(tags->line_table.line[next] - 1 - tags->records[k].line);
}

// The groups of the records after the leading ones, in the copy's order,
// with their styles and the room their element lines take.
void find_groups(const TagSet *tags, Groups *g) {
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i) {
        KeyRegion &region = g->region[copy_key(tags->records[i])];
        ++region.records;
        region.bound += line_length(tags, i) + line_margin;
    }
    for (std::uint32_t key = 0; key < key_count; ++key) {
        if (!g->region[key].records) continue;
        const std::int32_t class_index = static_cast<std::int32_t>(key % (class_count + 1));
        if (!g->count || g->group[g->count - 1].class_index != class_index) g->group[g->count++].class_index = class_index;
        g->of_key[key] = g->count - 1;
    }
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i)
        tally_record(&g->group[g->of_key[copy_key(tags->records[i])]].tally, tags->records[i]);
    for (std::uint32_t k = 0; k < g->count; ++k) g->group[k].style = style_of_tally(&g->group[k].tally);
}

// A leading record without a class is a group of its own, written first.
void append_leading_records(DocumentText *text, TagSet *tags) {
    for (std::uint32_t i = 0; i < tags->lead_count; ++i) {
        const GroupStyle style = select_group_style(tags->records + i, 1);
        append_group_head(text, no_class, style);
        append_element(text, style, tags->records[i]);
        append(text, "</g>\n", 5);
    }
}

// The groups after the leading records: each element line, in source order,
// goes to the region of its key; the regions then move up one after the
// other, each group's behind its head and followed by its end tag.
void append_groups(DocumentText *text, TagSet *tags, Groups *g) {
    std::size_t end = text->length;
    for (KeyRegion &region : g->region) {
        region.at = end + head_room;
        end = region.at + region.bound;
    }
    if (!make_room(text, end - text->length)) return;
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i) {
        const std::uint32_t key = copy_key(tags->records[i]);
        KeyRegion &r = g->region[key];
        DocumentText region{text->data + r.at, r.length, r.bound, false, true};
        append_element(&region, g->group[g->of_key[key]].style, tags->records[i]);
        if (region.failed) text->failed = true;
        r.length = region.length;
    }
    std::uint32_t open = g->count;  // the group whose head was written last
    for (std::uint32_t key = 0; key < key_count && !text->failed; ++key) {
        const KeyRegion &r = g->region[key];
        if (!r.records) continue;
        const Group &group = g->group[g->of_key[key]];
        if (g->of_key[key] != open) append_group_head(text, group.class_index, group.style);
        open = g->of_key[key];
        std::memmove(text->data + text->length, text->data + r.at, r.length);
        text->length += r.length;
        std::uint32_t next = key + 1;
        while (next < key_count && !g->region[next].records) ++next;
        if (next == key_count || g->of_key[next] != g->of_key[key]) append(text, "</g>\n", 5);
    }
}

// The whole copy: header, definitions, groups, end tag.
void lay_out(TagSet *tags, const SharedOutlines &outlines, DocumentText *text) {
    for (std::uint32_t i = 0; i < tags->header_count; ++i) {
        if (const char *line = tags->line_table.line[i]) append(text, line);
        append(text, "\n", 1);
    }
    append(text, "<defs>\n", 7);
    write_shared_definitions(tags, outlines, text);
    append(text, "</defs>\n", 8);
    append_leading_records(text, tags);
    Groups groups;
    find_groups(tags, &groups);
    append_groups(text, tags, &groups);
    append(text, "</svg>\n", 7);
}

}  // namespace

void release_document(DocumentText *text) {
    if (!text) return;
    std::free(text->data);
    *text = DocumentText{};
}

int compose_compact_document(TagSet *tags, DocumentText *text, WriteNote *note) {
    if (note) *note = WriteNote{};
    if (!tags || !text || !tags->line_table.text) return 0;
    *text = DocumentText{};
    SharedOutlines outlines;
    const bool numbered = assign_shared_ids(tags, &outlines);
    if (numbered && ids_collide(tags, outlines.count, note)) {
        release_shared_outlines(&outlines);
        return 0;
    }
    if (numbered) lay_out(tags, outlines, text);
    release_shared_outlines(&outlines);
    if (!numbered || text->failed || !make_room(text, 0)) {
        if (note) note->error = ENOMEM;
        release_document(text);
        return 0;
    }
    text->data[text->length] = '\0';
    return 1;
}

int write_compact_document(const char *path, TagSet *tags, bool replace_existing, WriteNote *note) {
    if (note) *note = WriteNote{};
    if (!path || !*path || !tags || !tags->line_table.text) return 0;
    DocumentText text;
    if (!compose_compact_document(tags, &text, note)) return 0;
    int stored = store_file(path, text.data, text.length, replace_existing, note);
    release_document(&text);
    return stored;
}

int write_compact_document(const char *path, TagSet *tags) {
    return write_compact_document(path, tags, true, nullptr);
}

}  // namespace sintesi
