#include "compact/document.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "acquire/large_block.h"
#include "acquire/source_lines.h"
#include "compact/group_style.h"
#include "compact/output_file.h"
#include "compact/shared_defs.h"
#include "compact/text_out.h"

namespace sintesi {

namespace {

constexpr std::int32_t no_class = class_count;

// Header lines: those before the element run, at most three; the first
// three when there is no run. Lines are in address order inside the table.
std::uint32_t header_lines(const TagSet *tags) {
    std::uint32_t limit = tags->line_count < 3 ? tags->line_count : 3;
    if (!tags->record_count) return limit;
    const char *run = tags->records[0].line;
    for (std::uint32_t i = 1; i < tags->record_count; ++i)
        if (tags->records[i].line < run) run = tags->records[i].line;
    std::uint32_t n = 0;
    while (n < limit && tags->line_table.line[n] && tags->line_table.line[n] < run) ++n;
    return n;
}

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
        append(text, "<g class=\"");
        append(text, class_name[class_index].data(), class_name[class_index].size());
        append(text, "\"", 1);
    } else {
        append(text, "<g", 2);
    }
    const struct {
        const char *piece;
        const char *value;
    } items[6] = {{" stroke=\"", s.stroke},
                  {" stroke-width=\"", s.stroke_width},
                  {" stroke-linecap=\"", s.stroke_linecap},
                  {" stroke-linejoin=\"", s.stroke_linejoin},
                  {" fill=\"", s.fill},
                  {" fill-rule=\"", s.fill_rule}};
    for (const auto &item : items) {
        if (!item.value[0]) continue;
        append(text, item.piece);
        append(text, item.value);
        append(text, "\"", 1);
    }
    append(text, ">\n", 2);
}

void append_element(DocumentText *text, const GroupStyle &style, TagRecord &r) {
    static constexpr std::string_view opening[3] = {"<polyline ", "<path ", "<use "};
    append(text, opening[static_cast<int>(r.kind)].data(), opening[static_cast<int>(r.kind)].size());
    if (r.kind == TagKind::Use) {
        append(text, "href=\"#");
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
// records of one class.
std::uint32_t group_end(const TagSet *tags, std::uint32_t start) {
    if (start < tags->lead_count) return start + 1;
    std::uint32_t end = start + 1;
    while (end < tags->record_count && tags->records[end].class_index == tags->records[start].class_index) ++end;
    return end;
}

void lay_out(TagSet *tags, const GroupStyle *styles, DocumentText *text) {
    std::uint32_t header = header_lines(tags);
    for (std::uint32_t i = 0; i < header; ++i) {
        if (const char *line = tags->line_table.line[i]) append(text, line);
        append(text, "\n", 1);
    }
    append(text, "<defs>\n", 7);
    if (tags->record_count) write_shared_definitions(tags, text);
    append(text, "</defs>\n", 8);
    std::size_t g = 0;
    for (std::uint32_t start = 0, end; start < tags->record_count; start = end, ++g) {
        end = group_end(tags, start);
        std::int32_t class_index = start < tags->lead_count ? no_class : tags->records[start].class_index;
        append_group_head(text, class_index, styles[g]);
        for (std::uint32_t i = start; i < end; ++i) append_element(text, styles[g], tags->records[i]);
        append(text, "</g>\n", 5);
    }
    append(text, "</svg>\n", 7);
}

}  // namespace

void release_document(DocumentText *text) {
    if (!text) return;
    std::free(text->data);
    *text = DocumentText{};
}

int compose_compact_document(TagSet *tags, DocumentText *text) {
    if (!tags || !text || !tags->line_table.text) return 0;
    *text = DocumentText{};
    if (tags->record_count) assign_shared_ids(tags);
    std::size_t groups = 0;
    for (std::uint32_t start = 0; start < tags->record_count; start = group_end(tags, start)) ++groups;
    // Every group's style is chosen from its records as parsed, before the
    // first element line normalises any of them.
    GroupStyle *styles = nullptr;
    if (groups) {
        styles = static_cast<GroupStyle *>(std::malloc(groups * sizeof(GroupStyle)));
        if (!styles) return 0;
        std::size_t g = 0;
        for (std::uint32_t start = 0, end; start < tags->record_count; start = end, ++g) {
            end = group_end(tags, start);
            styles[g] = select_group_style(tags->records + start, end - start);
        }
    }
    // Each element line is at most a little longer than its source line, so
    // the size budget plus a margin per record and per group bounds the
    // copy; only the part written is ever touched. Should the bound fall
    // short, the first layout still tells the exact size for a second one.
    std::size_t bound = std::size_t{tags->size_budget} + 64 * std::size_t{tags->record_count} + 256 * groups + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        text->data = static_cast<char *>(std::malloc(bound + 1));
        if (!text->data) {
            std::free(styles);
            return 0;
        }
        text->capacity = bound;
        text->length = 0;
        advise_large_block(text->data, bound, false);
        lay_out(tags, styles, text);
        if (text->length <= text->capacity) break;
        bound = text->length;
        std::free(text->data);
        *text = DocumentText{};
    }
    if (!text->data) {
        std::free(styles);
        return 0;
    }
    text->data[text->length] = '\0';
    std::free(styles);
    return 1;
}

int write_compact_document(const char *path, TagSet *tags, bool replace_existing, WriteNote *note) {
    if (note) *note = WriteNote{};
    if (!path || !*path || !tags) return 0;
    DocumentText text;
    if (!compose_compact_document(tags, &text)) {
        if (note) note->error = ENOMEM;
        return 0;
    }
    int ok = store_file(path, text.data, text.length, replace_existing, note);
    release_document(&text);
    return ok;
}

int write_compact_document(const char *path, TagSet *tags) {
    return write_compact_document(path, tags, true, nullptr);
}

}  // namespace sintesi
