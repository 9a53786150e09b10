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
    // Records are sorted: each one's line is found among the line starts,
    // which stand in address order (a source with absent lines is refused).
    std::uint32_t first = 0;
    for (std::uint32_t k = 0; k < tags->record_count; ++k) {
        const TagRecord &r = tags->records[k];
        if (record_numeric_id(r) >= ids) continue;
        auto at = std::upper_bound(line + tags->header_count, line + tags->line_count, r.line,
                                   [](const char *a, const char *b) { return a < b; });
        std::uint32_t number = static_cast<std::uint32_t>(at - line);
        if (!first || number < first) first = number;
    }
    return first;
}

// An id that the source already gives an element would make a use refer to
// that element instead of its outline: such a source is refused once its
// outlines are numbered.
bool ids_collide(const TagSet *tags, std::int32_t ids, WriteNote *note) {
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

// Groups: each leading record without a class on its own, then every run of
// records of one class. Record i begins a group when it is the first, a
// leading one or the one after the last leading one, or its class differs
// from the class before it.
bool begins_group(const TagSet *tags, std::uint32_t i) {
    return i <= tags->lead_count || tags->records[i].class_index != tags->records[i - 1].class_index;
}

// One group: its style is chosen from its records as parsed, before its
// first element line normalises any of them.
void append_group(DocumentText *text, TagSet *tags, std::uint32_t start, std::uint32_t end) {
    TagRecord *records = tags->records;
    const GroupStyle style = select_group_style(records + start, end - start);
    append_group_head(text, start < tags->lead_count ? no_class : records[start].class_index, style);
    for (std::uint32_t i = start; i < end; ++i) append_element(text, style, records[i]);
    append(text, "</g>\n", 5);
}

// The whole copy: header, definitions, groups, end tag.
void lay_out(TagSet *tags, DocumentText *text) {
    for (std::uint32_t i = 0; i < tags->header_count; ++i) {
        if (const char *line = tags->line_table.line[i]) append(text, line);
        append(text, "\n", 1);
    }
    append(text, "<defs>\n", 7);
    write_shared_definitions(tags, text);
    append(text, "</defs>\n", 8);
    for (std::uint32_t start = 0, end; start < tags->record_count; start = end) {
        for (end = start + 1; end < tags->record_count && !begins_group(tags, end);) ++end;
        append_group(text, tags, start, end);
    }
    append(text, "</svg>\n", 7);
}

// Room for the copy at once: each element line is at most a little longer
// than its source line, and the groups are at most the leading records and
// one per kind and class.
std::size_t expected_size(const TagSet *tags) {
    const std::size_t groups = std::size_t{tags->lead_count} + 2 * (class_count + 1) + 1;
    return std::size_t{tags->size_budget} + 64 * std::size_t{tags->record_count} + 256 * groups + 64;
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
    const std::int32_t ids = tags->record_count ? assign_shared_ids(tags) : 0;
    if (ids >= 0 && ids_collide(tags, ids, note)) return 0;
    if (ids >= 0 && make_room(text, expected_size(tags))) lay_out(tags, text);
    if (ids < 0 || text->failed) {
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
