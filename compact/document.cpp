#include "compact/document.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "compact/element_lines.h"
#include "compact/group_style.h"
#include "compact/output_file.h"
#include "compact/shared_defs.h"
#include "compact/text_out.h"

namespace sintesi {

namespace {

// ---- ids that the source already uses --------------------------------------

// The least id that a record's line carries as a definition's id, or
// no_numeric_id.
std::uint32_t record_numeric_id(const TagRecord &r, std::string_view prefix) {
    std::uint32_t least = no_numeric_id;
    const char *p = r.other;
    for (LineAttribute a; p && next_attribute(p, a);)
        if (std::string_view(a.name, a.name_length) == "id")
            if (std::uint32_t id = prefixed_numeric_id(a.value, a.value_length, prefix); id < least) least = id;
    return least;
}

// The 1-based number of the first source line that carries an id the
// definitions block takes: `ids` of them, after the prefix.
std::uint32_t first_line_with_id_below(const TagSet *tags, std::uint32_t ids, std::string_view prefix) {
    char **line = tags->line_table.line;
    for (std::uint32_t i = 0; i < tags->header_count; ++i)
        if (line[i] && least_numeric_id_in(line[i], prefix) < ids) return i + 1;
    // Record k stands on run line k.
    for (std::uint32_t k = 0; k < tags->record_count; ++k)
        if (record_numeric_id(tags->records[k], prefix) < ids) return tags->run_first + k + 1;
    return 0;
}

// An id that the source already gives an element would make a use refer to
// that element instead of its outline: such a source is refused once its
// outlines are numbered.
bool ids_collide(const TagSet *tags, std::int32_t ids, std::string_view prefix, WriteNote *note) {
    if (ids == 0) return false;
    // Ids without a prefix were noted while reading the page.
    if (prefix.empty() && tags->least_numeric_id >= static_cast<std::uint32_t>(ids)) return false;
    const std::uint32_t line = first_line_with_id_below(tags, static_cast<std::uint32_t>(ids), prefix);
    if (note && line) note->refused_line = line, note->refusal = Refusal::IdInUse;
    return line != 0;
}

// ---- groups ------------------------------------------------------------------

// A group of the copy: the records of one key (kind and class), or of two
// when the last class of the polylines is the first of the paths; its style
// is chosen from all its records as parsed, before any element line
// normalises them.
struct Group {
    std::int32_t class_index = no_class;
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

// The style of the group that record r goes to.
const GroupStyle &group_style_of(const Groups &g, const TagRecord &r) {
    return g.group[g.of_key[copy_key(r)]].style;
}

// An element line is never much longer than its source line: the bound of
// its room in a region, which holds a reference with the longest id prefix.
constexpr std::size_t line_margin = 32 + max_id_prefix;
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
// with their styles and the room their element lines take. A reference
// that declares the xlink name space for itself (the root binds the prefix
// elsewhere) takes that much more.
void find_groups(const TagSet *tags, bool xlink_bound_elsewhere, Groups *g) {
    const std::size_t margin = line_margin + (xlink_bound_elsewhere ? xlink_declaration.size() + 1 : 0);
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i) {
        KeyRegion &region = g->region[copy_key(tags->records[i])];
        ++region.records;
        region.bound += line_length(tags, i) + margin;
    }
    for (std::uint32_t key = 0; key < key_count; ++key) {
        if (!g->region[key].records) continue;
        const std::int32_t class_index = static_cast<std::int32_t>(key % (class_count + 1));
        if (!g->count || g->group[g->count - 1].class_index != class_index) g->group[g->count++].class_index = class_index;
        g->of_key[key] = g->count - 1;
    }
    StyleTally tally[key_count];
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i)
        tally_record(&tally[g->of_key[copy_key(tags->records[i])]], tags->records[i]);
    for (std::uint32_t k = 0; k < g->count; ++k) g->group[k].style = style_of_tally(&tally[k]);
}

// ---- the deep copy's definitions ---------------------------------------------

// What the deep copy writes of each definition: a definition used once goes
// back inline (its use is written as the path itself), the others are
// numbered anew in their order; each notes whether a use strokes it and the
// scale all its uses share, if they do. Null when no memory is left.
DefinitionForm *fold_definitions(TagSet *tags, const SharedOutlines &outlines, const Groups &g, RootPaint root) {
    auto *forms = static_cast<DefinitionForm *>(std::calloc(outlines.count ? outlines.count : 1, sizeof(DefinitionForm)));
    if (!forms) return nullptr;
    for (std::int32_t id = 0; id < outlines.count; ++id) forms[id] = DefinitionForm{};
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i) {
        TagRecord &r = tags->records[i];
        if (r.kind == TagKind::Use && !invertible_as_use(r)) r.kind = TagKind::Path;
        if (r.kind != TagKind::Use) continue;
        DefinitionForm &f = forms[r.ref_id];
        Placement p;
        f.stroked = f.stroked || is_stroked(r, group_style_of(g, r), root);
        if (!placement_of(r, &p) || (f.uses && !(p.scale == f.scale))) f.placed = false;
        else f.scale = p.scale;
        ++f.uses;
    }
    for (std::int32_t id = 0, next = 0; id < outlines.count; ++id) forms[id].id = forms[id].uses > 1 ? next++ : -1;
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i) {
        TagRecord &r = tags->records[i];
        if (r.kind == TagKind::Use && forms[r.ref_id].id < 0) r.kind = TagKind::Path;
    }
    return forms;
}

// ---- the deep copy's runs of equal style -------------------------------------

// The runs of equal style of a deep copy: each record gets the style
// attributes its line repeats (StyleBit values, normalised on the way), and
// its RunPlace where the line before it in its key repeats the same ones
// with the same texts. As for a group's style, only plain texts make a run:
// renderers do not all read other texts alike (a colour they ignore, a
// currentColor) on an element and on its group; nor does a line with a
// style attribute join one (may_share_style). Runs stay inside a key, whose
// lines are one after the other in the copy. Null when no memory is left.
std::uint8_t *find_style_runs(TagSet *tags, const Groups &g) {
    auto *place = static_cast<std::uint8_t *>(std::calloc(tags->record_count ? tags->record_count : 1, 1));
    if (!place) return nullptr;
    // The last record of each key so far, and whether a run may go on with it.
    std::uint32_t last[key_count] = {};
    bool joinable[key_count] = {};
    for (std::uint32_t i = tags->lead_count; i < tags->record_count; ++i) {
        TagRecord &r = tags->records[i];
        const std::uint32_t key = copy_key(r), k = last[key];
        const unsigned repeated = element_overrides(group_style_of(g, r), r);
        const bool may_join = may_share_style(r, repeated);
        if (may_join && joinable[key] && (place[k] & all_style_bits) == repeated &&
            same_style_texts(tags->records[k], r, repeated)) {
            place[k] = static_cast<std::uint8_t>(place[k] | RunFollowed);
            place[i] = RunJoins;
        }
        place[i] = static_cast<std::uint8_t>(place[i] | repeated);
        last[key] = i;
        joinable[key] = may_join;
    }
    return place;
}

// The number of ids the copy writes.
std::int32_t written_ids(const SharedOutlines &outlines, const DefinitionForm *forms) {
    if (!forms) return outlines.count;
    std::int32_t n = 0;
    for (std::int32_t id = 0; id < outlines.count; ++id) n += forms[id].id >= 0;
    return n;
}

// ---- the copy ----------------------------------------------------------------

// What the root's start tag binds the prefix xlink to.
enum class XlinkBinding { None, Standard, Elsewhere };

// What one line's part of a start tag binds the prefix xlink to, read
// outside the quoted values (which may hold any text); `quote` is the quote
// still open where the part begins, and where it ends. A value that goes on
// past the line is taken as another name space.
XlinkBinding xlink_binding(std::string_view tag, char *quote) {
    for (std::size_t at = 0; at < tag.size(); ++at) {
        const char c = tag[at];
        if (*quote) {
            if (c == *quote) *quote = 0;
        } else if (c == '"' || c == '\'') {
            *quote = c;
        } else if (tag.substr(at, 11) == "xmlns:xlink") {
            std::size_t after = tag.find_first_not_of(" \t\r", at + 11);
            if (after != std::string_view::npos && tag[after] != '=') continue;
            if (after != std::string_view::npos) after = tag.find_first_not_of(" \t\r", after + 1);
            if (after == std::string_view::npos || (tag[after] != '"' && tag[after] != '\'')) return XlinkBinding::Elsewhere;
            const std::size_t end = tag.find(tag[after], after + 1);
            const bool standard = end != std::string_view::npos &&
                                  tag.substr(after + 1, end - after - 1) == "http://www.w3.org/1999/xlink";
            return standard ? XlinkBinding::Standard : XlinkBinding::Elsewhere;
        }
    }
    return XlinkBinding::None;
}

XlinkBinding root_xlink_binding(const TagSet *tags) {
    const RootTag &root = tags->root;
    char quote = 0;
    for (std::uint32_t i = root.line; i <= root.close_line; ++i) {
        const char *line = tags->line_table.line[i] ? tags->line_table.line[i] : "";
        std::string_view tag(line);
        if (i == root.close_line) tag = tag.substr(0, root.close);
        if (i == root.line) tag = tag.substr(root.name_end);
        if (XlinkBinding b = xlink_binding(tag, &quote); b != XlinkBinding::None) return b;
    }
    return XlinkBinding::None;
}

// The header lines as the source writes them; references written as
// xlink:href need the name space on the root, which is added where missing,
// right after the root's name.
void append_header(DocumentText *text, const TagSet *tags, const CopyOptions &options) {
    const bool declare = options.xlink && root_xlink_binding(tags) == XlinkBinding::None;
    for (std::uint32_t i = 0; i < tags->header_count; ++i) {
        const char *line = tags->line_table.line[i] ? tags->line_table.line[i] : "";
        if (declare && i == tags->root.line) {
            append(text, line, tags->root.name_end);
            append(text, " ", 1);
            append(text, xlink_declaration.data(), xlink_declaration.size());
            line += tags->root.name_end;
        }
        append(text, line);
        append(text, "\n", 1);
    }
}

// A leading record without a class is a group of its own, written first.
void append_leading_records(DocumentText *text, TagSet *tags, const LineContext &context) {
    for (std::uint32_t i = 0; i < tags->lead_count; ++i) {
        const GroupStyle style = select_group_style(tags->records + i, 1);
        append_group_head(text, context, no_class, style);
        append_element(text, context, style, tags->records[i]);
        append(text, "</g>\n", 5);
    }
}

// The groups after the leading records: each element line, in source order,
// goes to the region of its key; the regions then move up one after the
// other, each group's behind its head and followed by its end tag.
void append_groups(DocumentText *text, TagSet *tags, Groups *g, const LineContext &context,
                   const std::uint8_t *runs) {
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
        const GroupStyle &style = g->group[g->of_key[key]].style;
        if (runs) append_deep_group_element(&region, context, style, tags->records[i], runs[i]);
        else append_element(&region, context, style, tags->records[i]);
        if (region.failed) text->failed = true;
        r.length = region.length;
    }
    std::uint32_t open = g->count;  // the group whose head was written last
    for (std::uint32_t key = 0; key < key_count && !text->failed; ++key) {
        const KeyRegion &r = g->region[key];
        if (!r.records) continue;
        const Group &group = g->group[g->of_key[key]];
        if (g->of_key[key] != open) append_group_head(text, context, group.class_index, group.style);
        open = g->of_key[key];
        std::memmove(text->data + text->length, text->data + r.at, r.length);
        text->length += r.length;
        std::uint32_t next = key + 1;
        while (next < key_count && !g->region[next].records) ++next;
        if (next == key_count || g->of_key[next] != g->of_key[key]) append(text, "</g>\n", 5);
    }
}

// The whole copy: header, definitions, groups, end tag.
void lay_out(TagSet *tags, const SharedOutlines &outlines, Groups *groups, const LineContext &context,
             const std::uint8_t *runs, DocumentText *text) {
    append_header(text, tags, *context.options);
    append(text, "<defs>\n", 7);
    write_shared_definitions(tags, outlines, context, text);
    append(text, "</defs>\n", 8);
    append_leading_records(text, tags, context);
    append_groups(text, tags, groups, context, runs);
    append(text, "</svg>\n", 7);
}

// What the header may give the elements to inherit along their outlines:
// a stroke where it mentions one or a style, markers where it mentions them
// or a style.
RootPaint header_paint(const TagSet *tags) {
    RootPaint root{false, false};
    for (std::uint32_t i = 0; i < tags->header_count; ++i) {
        const char *line = tags->line_table.line[i];
        if (!line) continue;
        const bool style = std::strstr(line, "style") != nullptr;
        root.may_stroke = root.may_stroke || style || std::strstr(line, "stroke");
        root.may_mark = root.may_mark || style || std::strstr(line, "marker");
    }
    return root;
}

// Numbers the outlines, finds the groups (and, for a deep copy, what it
// writes of each definition and its runs of equal style), checks the ids
// and lays the copy out.
// False when the source is refused or memory ran out (note says which).
bool compose(TagSet *tags, const CopyOptions &options, DocumentText *text, WriteNote *note) {
    SharedOutlines outlines;
    if (!assign_shared_ids(tags, &outlines)) return false;
    const bool xlink_elsewhere = options.xlink && root_xlink_binding(tags) == XlinkBinding::Elsewhere;
    Groups groups;
    find_groups(tags, xlink_elsewhere, &groups);
    const RootPaint root = header_paint(tags);
    DefinitionForm *forms = options.deep ? fold_definitions(tags, outlines, groups, root) : nullptr;
    std::uint8_t *runs = forms ? find_style_runs(tags, groups) : nullptr;
    bool ok = runs || !options.deep;
    if (ok && ids_collide(tags, written_ids(outlines, forms), options.id_prefix, note)) ok = false;
    PathWork work;
    const LineContext context{&options, forms, &work, root, xlink_elsewhere};
    if (ok) lay_out(tags, outlines, &groups, context, runs, text);
    std::free(runs);
    std::free(forms);
    release_shared_outlines(&outlines);
    return ok && !text->failed;
}

}  // namespace

bool ends_with_digit(std::string_view prefix) { return !prefix.empty() && prefix.back() >= '0' && prefix.back() <= '9'; }

bool is_valid_id_prefix(std::string_view prefix) {
    auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto rest = [&](char c) { return start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    bool valid = prefix.size() <= max_id_prefix && (prefix.empty() || start(prefix[0]));
    for (char c : prefix) valid = valid && rest(c);
    return valid && !ends_with_digit(prefix);
}

void release_document(DocumentText *text) {
    if (!text) return;
    std::free(text->data);
    *text = DocumentText{};
}

int compose_compact_document(TagSet *tags, DocumentText *text, WriteNote *note, const CopyOptions &options) {
    if (note) *note = WriteNote{};
    if (!tags || !text || !tags->line_table.text) return 0;
    *text = DocumentText{};
    // The room of each element line allows for a prefix of at most
    // max_id_prefix bytes, and any other would break the copy's markup.
    if (!is_valid_id_prefix(options.id_prefix)) {
        if (note) note->error = EINVAL;
        return 0;
    }
    if (!compose(tags, options, text, note)) {
        if (note && note->refusal == Refusal::None) note->error = ENOMEM;
        release_document(text);
        return 0;
    }
    // A composed text is never empty, and each growth leaves room for the
    // NUL past its capacity.
    text->data[text->length] = '\0';
    return 1;
}

int write_compact_document(const char *path, TagSet *tags, bool replace_existing, WriteNote *note,
                           const CopyOptions &options) {
    if (note) *note = WriteNote{};
    if (!path || !*path) return 0;
    DocumentText text;
    if (!compose_compact_document(tags, &text, note, options)) return 0;
    int stored = store_file(path, text.data, text.length, replace_existing, note);
    release_document(&text);
    return stored;
}

int write_compact_document(const char *path, TagSet *tags) {
    return write_compact_document(path, tags, true, nullptr);
}

}  // namespace sintesi
