#include "compact/document.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "acquire/large_block.h"
#include "acquire/parts.h"
#include "acquire/tag_parser.h"
#include "compact/group_style.h"
#include "compact/output_file.h"
#include "compact/shared_defs.h"
#include "compact/text_out.h"

namespace sintesi {

namespace {

constexpr std::int32_t no_class = class_count;

// The id that a record's line carries, as a definition's number, or
// no_numeric_id.
std::uint32_t record_numeric_id(const TagRecord &r) {
    const char *p = r.other;
    if (!p) return no_numeric_id;
    for (LineAttribute a; next_attribute(p, a);)
        if (a.name_length == 2 && a.name[0] == 'i' && a.name[1] == 'd') return numeric_id(a.value, a.value_length);
    return no_numeric_id;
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
bool ids_collide(const TagSet *tags, WriteNote *note) {
    if (tags->least_numeric_id == no_numeric_id) return false;
    std::int32_t ids = 0;
    for (std::uint32_t k = 0; k < tags->record_count; ++k)
        if (tags->records[k].kind == TagKind::Use && tags->records[k].ref_id >= ids) ids = tags->records[k].ref_id + 1;
    if (tags->least_numeric_id >= static_cast<std::uint32_t>(ids)) return false;
    if (note) {
        note->refused_line = first_line_with_id_below(tags, static_cast<std::uint32_t>(ids));
        note->refusal = Refusal::IdInUse;
    }
    return true;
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

// The lines before the groups: header and definitions.
void lay_out_head(TagSet *tags, DocumentText *text, PartThreads *threads) {
    for (std::uint32_t i = 0; i < tags->header_count; ++i) {
        if (const char *line = tags->line_table.line[i]) append(text, line);
        append(text, "\n", 1);
    }
    append(text, "<defs>\n", 7);
    if (tags->record_count) write_shared_definitions(tags, text, threads);
    append(text, "</defs>\n", 8);
}

// The groups' starts and their styles.
struct Groups {
    std::uint32_t *start = nullptr;  // count + 1 entries, the last record_count
    GroupStyle *style = nullptr;
    std::size_t count = 0;
};

void release_groups(Groups *g) {
    std::free(g->start);
    std::free(g->style);
    *g = Groups{};
}

// Groups: each leading record without a class on its own, then every run of
// records of one class. Record i begins a group when it is the first, a
// leading one or the one after the last leading one, or its class differs
// from the class before it.
bool begins_group(const TagSet *tags, std::uint32_t i) {
    return i <= tags->lead_count || tags->records[i].class_index != tags->records[i - 1].class_index;
}

// The groups' starts, in parts side by side on a large page: each part
// counts the starts in its slice of records, then writes them from the
// total of the parts before it.
bool find_group_starts(const TagSet *tags, unsigned parts, Groups *g, PartThreads *threads) {
    const std::uint32_t n = tags->record_count;
    std::size_t first[max_parts + 1] = {};
    auto count = [&](unsigned p) {
        std::size_t starts = 0;
        for (std::uint32_t i = part_start(0u, n, p, parts), end = part_start(0u, n, p + 1, parts); i < end; ++i)
            starts += begins_group(tags, i);
        first[p + 1] = starts;
    };
    run_in_parts(threads, parts, count);
    for (unsigned p = 0; p < parts; ++p) first[p + 1] += first[p];
    g->count = first[parts];
    g->start = static_cast<std::uint32_t *>(std::malloc((g->count + 1) * sizeof(std::uint32_t)));
    g->style = static_cast<GroupStyle *>(std::malloc((g->count ? g->count : 1) * sizeof(GroupStyle)));
    if (!g->start || !g->style) {
        release_groups(g);
        return false;
    }
    auto fill = [&](unsigned p) {
        std::uint32_t *at = g->start + first[p];
        for (std::uint32_t i = part_start(0u, n, p, parts), end = part_start(0u, n, p + 1, parts); i < end; ++i)
            if (begins_group(tags, i)) *at++ = i;
    };
    run_in_parts(threads, parts, fill);
    g->start[g->count] = n;
    return true;
}

// Every group's style is chosen from its records as parsed, before the first
// element line normalises any of them. Each part of the records takes the
// groups that lie wholly in its slice, and tallies the slices of the groups
// that cross its ends; the tallies of each crossing group are then added up
// in order.
bool find_groups(const TagSet *tags, unsigned parts, Groups *g, PartThreads *threads) {
    if (!find_group_starts(tags, parts, g, threads)) return false;
    const std::uint32_t n = tags->record_count;
    struct Edge {
        std::size_t group;
        StyleTally tally;
    };
    Edge edge[max_parts][2];
    unsigned edges[max_parts] = {};
    auto style = [&](unsigned p) {
        const std::uint32_t from = part_start(0u, n, p, parts), to = part_start(0u, n, p + 1, parts);
        std::size_t k = static_cast<std::size_t>(std::upper_bound(g->start, g->start + g->count, from) - g->start);
        for (k = k ? k - 1 : 0; k < g->count && g->start[k] < to; ++k) {
            const std::uint32_t start = g->start[k], end = g->start[k + 1];
            if (start >= from && end <= to) {
                g->style[k] = select_group_style(tags->records + start, end - start);
                continue;
            }
            Edge &e = edge[p][edges[p]++];
            e.group = k;
            e.tally = StyleTally{};
            std::uint32_t a = start > from ? start : from, b = end < to ? end : to;
            tally_group_style(tags->records + a, b - a, &e.tally);
        }
    };
    run_in_parts(threads, parts, style);
    StyleTally whole;
    std::size_t open = g->count;  // the crossing group being added up
    auto close = [&]() {
        if (open == g->count) return;
        const std::uint32_t start = g->start[open];
        g->style[open] = style_of_tally(whole, tags->records + start, g->start[open + 1] - start);
    };
    for (unsigned p = 0; p < parts; ++p)
        for (unsigned j = 0; j < edges[p]; ++j) {
            if (edge[p][j].group != open) {
                close();
                open = edge[p][j].group;
                whole = edge[p][j].tally;
            } else {
                merge_style_tally(&whole, edge[p][j].tally);
            }
        }
    close();
    return true;
}

// The element lines of records [from, to) with the heads of the groups that
// begin there and the ends of those that end there; `last` adds the closing
// tag of the document.
void lay_out_records(TagSet *tags, const Groups &g, std::uint32_t from, std::uint32_t to, bool last,
                     DocumentText *text) {
    // The group holding `from`: the last whose start is not after it.
    std::size_t k = static_cast<std::size_t>(std::upper_bound(g.start, g.start + g.count, from) - g.start);
    for (k = k ? k - 1 : 0; k < g.count && g.start[k] < to; ++k) {
        std::uint32_t start = g.start[k], end = g.start[k + 1];
        if (start >= from) {
            std::int32_t class_index = start < tags->lead_count ? no_class : tags->records[start].class_index;
            append_group_head(text, class_index, g.style[k]);
        }
        for (std::uint32_t i = start > from ? start : from; i < end && i < to; ++i) {
            if (i + lookahead < to) prefetch_values(tags->records[i + lookahead]);
            append_element(text, g.style[k], tags->records[i]);
        }
        if (end <= to) append(text, "</g>\n", 5);
    }
    if (last) append(text, "</svg>\n", 7);
}

// What laying out a record's element line is expected to cost, in bytes
// copied: paths written as themselves copy their outline, and every line
// costs about a kilobyte's copying besides, spent reaching its values in the
// source.
std::uint64_t expected_cost(const TagRecord &r) {
    return 1024 + (r.kind == TagKind::Path ? r.d_length : 0);
}

// Where each of `chunks` chunks of the records begins, for chunks of about
// equal expected cost: start[k] is the first record after the share of k
// chunks, start[chunks] the record count. Found in parts side by side: each
// part adds up the weight of its slice, then, from the total of the parts
// before it, finds the starts that fall in its slice.
void find_chunk_starts(const TagSet *tags, unsigned parts, unsigned chunks, std::uint32_t *start,
                       PartThreads *threads) {
    const std::uint32_t n = tags->record_count;
    std::uint64_t before[max_parts + 1] = {};
    auto weigh = [&](unsigned p) {
        std::uint64_t sum = 0;
        for (std::uint32_t i = part_start(0u, n, p, parts), end = part_start(0u, n, p + 1, parts); i < end; ++i)
            sum += expected_cost(tags->records[i]);
        before[p + 1] = sum;
    };
    run_in_parts(threads, parts, weigh);
    for (unsigned p = 0; p < parts; ++p) before[p + 1] += before[p];
    const std::uint64_t total = before[parts];
    auto share = [&](unsigned k) { return total * k / chunks; };
    start[0] = 0;
    start[chunks] = n;
    auto place = [&](unsigned p) {
        // The starts whose share lies past this slice's first weight and
        // within its last: the first record after which the weight so far
        // reaches the share.
        unsigned k = 1;
        while (k < chunks && share(k) <= before[p]) ++k;
        std::uint64_t sum = before[p];
        for (std::uint32_t i = part_start(0u, n, p, parts), end = part_start(0u, n, p + 1, parts);
             i < end && k < chunks; ++i) {
            sum += expected_cost(tags->records[i]);
            while (k < chunks && share(k) <= sum) start[k++] = i + 1;
        }
    };
    run_in_parts(threads, parts, place);
}

// Lays a piece out into a block of `bound` bytes. Should the bound fall
// short, the first layout still tells the exact size for a second one (the
// records are then normalised already, which changes nothing).
template <class Layout>
bool lay_out_bounded(std::size_t bound, DocumentText *text, Layout &&layout) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        text->data = static_cast<char *>(std::malloc(bound + 1));
        if (!text->data) return false;
        text->capacity = bound;
        text->length = 0;
        advise_large_block(text->data, bound, false);
        layout(text);
        if (text->length <= text->capacity) {
            text->data[text->length] = '\0';
            return true;
        }
        bound = text->length;
        release_document(text);
    }
    return false;
}

// The compact text as consecutive pieces: the head, then, on a large page,
// the element lines of each chunk of records.
struct Pieces {
    DocumentText text[1 + max_chunks];
    unsigned count = 0;
};

void release_pieces(Pieces *p) {
    for (unsigned i = 0; i < p->count; ++i) release_document(&p->text[i]);
    p->count = 0;
}

// Composes the pieces in order; take(piece) gets each once it and every
// piece before it are laid out, on the calling thread, while later parts may
// still be laid out. Returns false when memory ran out.
template <class Take>
bool compose_pieces(TagSet *tags, Pieces *pieces, WriteNote *note, Take &&take) {
    *pieces = Pieces{};
    // One set of threads serves every round of parts of this composition.
    PartThreads threads_of_parts;
    PartThreads *threads = &threads_of_parts;
    if (tags->record_count) assign_shared_ids(tags, threads);
    if (ids_collide(tags, note)) return false;
    const std::size_t budget = tags->size_budget, records = tags->record_count;
    unsigned parts = records ? part_count(budget) : 1;
    if (parts > records && records) parts = static_cast<unsigned>(records);
    Groups g;
    if (!find_groups(tags, parts, &g, threads)) return false;
    // Each element line is at most a little longer than its source line, so
    // the size budget plus a margin per record and per group bounds the copy;
    // only the part written is ever touched. On a large page the head comes
    // first, its definitions found in parts, then each chunk of the records
    // gets its share of that bound, twice over, since its lines may be the
    // longer ones (a chunk that outgrows it is laid out again, sized).
    const std::size_t head_bound = budget + 64 * records + 256 * g.count + 64;
    bool ok = lay_out_bounded(head_bound, &pieces->text[0], [&](DocumentText *t) {
        lay_out_head(tags, t, threads);
        if (parts == 1) lay_out_records(tags, g, 0, tags->record_count, true, t);
    });
    pieces->count = 1;
    if (ok && parts == 1) take(pieces->text[0]);
    if (ok && parts > 1) {
        // Eight chunks of records per part, of about equal expected cost,
        // handed out in order: the first pieces are written while the last
        // are being laid out.
        unsigned chunks = 8 * parts;
        if (chunks > max_chunks) chunks = max_chunks;
        if (chunks > records) chunks = static_cast<unsigned>(records);
        std::uint32_t start[max_chunks + 1];
        find_chunk_starts(tags, parts, chunks, start, threads);
        bool chunk_ok[max_chunks];
        auto chunk = [&](unsigned k) {
            const std::uint32_t from = start[k], to = start[k + 1];
            std::size_t bound = 2 * budget / chunks + 64 * std::size_t{to - from} + 256 * g.count + 64;
            chunk_ok[k] = lay_out_bounded(bound, &pieces->text[1 + k], [&](DocumentText *t) {
                lay_out_records(tags, g, from, to, k + 1 == chunks, t);
            });
        };
        pieces->count = 1 + chunks;
        take(pieces->text[0]);
        run_in_chunks(threads, parts, chunks, chunk, [&](unsigned k) {
            ok = ok && chunk_ok[k];
            if (ok) take(pieces->text[1 + k]);
        });
    }
    release_groups(&g);
    if (!ok) release_pieces(pieces);
    return ok;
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
    Pieces pieces;
    if (!compose_pieces(tags, &pieces, note, [](DocumentText &) {})) return 0;
    if (pieces.count == 1) {
        *text = pieces.text[0];
        return 1;
    }
    std::size_t total = 0;
    for (unsigned i = 0; i < pieces.count; ++i) total += pieces.text[i].length;
    text->data = static_cast<char *>(std::malloc(total + 1));
    if (text->data) {
        text->capacity = total;
        for (unsigned i = 0; i < pieces.count; ++i) append(text, pieces.text[i].data, pieces.text[i].length);
        text->data[total] = '\0';
    }
    release_pieces(&pieces);
    return text->data ? 1 : 0;
}

int write_compact_document(const char *path, TagSet *tags, bool replace_existing, WriteNote *note) {
    if (note) *note = WriteNote{};
    if (!path || !*path || !tags || !tags->line_table.text) return 0;
    // Each piece goes to the file, and its memory back, as soon as it and
    // those before it are laid out.
    OutputFile out;
    if (!open_output(path, replace_existing, &out, note)) return 0;
    Pieces pieces;
    bool composed = compose_pieces(tags, &pieces, note, [&](DocumentText &piece) {
        write_output(&out, piece.data, piece.length, note);
        release_document(&piece);
    });
    if (!composed) {
        if (note && !note->error && note->refusal == Refusal::None) note->error = ENOMEM;
        abandon_output(&out);
        return 0;
    }
    release_pieces(&pieces);
    return finish_output(&out, path, replace_existing, note);
}

int write_compact_document(const char *path, TagSet *tags) {
    return write_compact_document(path, tags, true, nullptr);
}

}  // namespace sintesi
