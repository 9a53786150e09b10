#include "compact/element_lines.h"

#include <array>
#include <cstring>
#include <string_view>

#include "compact/text_out.h"
#include "compact/transforms.h"

namespace sintesi {

namespace {

bool is_kept_by_record(const char *name, std::size_t n) {
    return attribute_of_name(name, n) >= 0 || std::string_view(name, n) == "class";
}

// The attributes of a record's line that no record field holds, each as
// ` name="value"`, in source order.
void append_other_attributes(DocumentText *text, const char *p, bool leading_space) {
    for (LineAttribute a; next_attribute(p, a);) {
        if (is_kept_by_record(a.name, a.name_length)) continue;
        if (leading_space) append(text, " ", 1);
        append(text, a.name, a.name_length);
        append(text, "=\"", 2);
        append(text, a.value, a.value_length);
        append(text, leading_space ? "\"" : "\" ", leading_space ? 1 : 2);
    }
}

// The style attributes of a record, in the order its element line writes
// them, each with the bit that tells whether the line repeats it.
struct StyleText {
    unsigned bit;
    std::string_view name;
    const char *value;
};

std::array<StyleText, 6> style_texts(const TagRecord &r) {
    return {{{StyleStroke, "stroke", r.stroke},
             {StyleStrokeWidth, "stroke-width", r.stroke_width},
             {StyleLinecap, "stroke-linecap", r.stroke_linecap},
             {StyleLinejoin, "stroke-linejoin", r.stroke_linejoin},
             {StyleFill, "fill", r.fill},
             {StyleFillRule, "fill-rule", r.fill_rule}}};
}

// ---- the default form ------------------------------------------------------

// Attributes as `name="value" `: each followed by a space.
void append_attribute(DocumentText *text, std::string_view name, const char *value) {
    append(text, name.data(), name.size());
    append(text, "=\"", 2);
    append(text, value);
    append(text, "\" ", 2);
}

// A reference to a definition: href="#P12", or xlink:href for the tools
// that read no plain href.
void append_reference(DocumentText *text, const LineContext &c, std::int32_t id) {
    const CopyOptions &options = *c.options;
    if (c.xlink_bound_elsewhere) {
        append(text, xlink_declaration.data(), xlink_declaration.size());
        append(text, " ", 1);
    }
    append(text, options.xlink ? "xlink:href=\"#" : "href=\"#", options.xlink ? 13 : 7);
    append(text, options.id_prefix.data(), options.id_prefix.size());
    append_int(text, id);
    append(text, "\"", 1);
}

void append_default_element(DocumentText *text, const LineContext &c, const GroupStyle &style, TagRecord &r) {
    const unsigned repeated = element_overrides(style, r);
    if (r.kind == TagKind::Use && !invertible_as_use(r)) r.kind = TagKind::Path;
    const std::string_view opening = kind_pattern[static_cast<int>(r.kind)];
    append(text, opening.data(), opening.size());
    if (r.kind == TagKind::Use) {
        append_reference(text, c, r.ref_id);
        append(text, " ", 1);
    }
    for (const StyleText &item : style_texts(r))
        if (repeated & item.bit) append_attribute(text, item.name, item.value);
    if (r.other) append_other_attributes(text, r.other, false);
    if (r.transform) append_attribute(text, "transform", r.transform);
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

// ---- the deep form ---------------------------------------------------------

// Attributes as ` name="value"`: each after a space, none before "/>".
void append_deep_attribute(DocumentText *text, std::string_view name, const char *value, std::size_t n) {
    append(text, " ", 1);
    append(text, name.data(), name.size());
    append(text, "=\"", 2);
    append(text, value, n);
    append(text, "\"", 1);
}

void append_deep_number(DocumentText *text, std::string_view name, const Decimal &v) {
    char digits[decimal_max_text];
    append_deep_attribute(text, name, digits, write_shortest_number(v, digits));
}

// The shortest form (".75") of a width written as a plain decimal, put at
// `out`, and its length; 0 where the width stays as it stands: any other
// text, one already shorter than that form, or one too long to read.
std::size_t shortest_width(const char *width, char *out) {
    const std::size_t n = std::strlen(width);
    const char *at = width;
    Decimal v;
    if (n >= 32 || !read_decimal(&at, width + n, &v) || at != width + n) return 0;
    const std::size_t written = write_shortest_number(v, out);
    return written <= n ? written : 0;
}

void append_deep_width(DocumentText *text, const char *width) {
    char digits[decimal_max_text];
    const std::size_t n = shortest_width(width, digits);
    append_deep_attribute(text, "stroke-width", n ? digits : width, n ? n : std::strlen(width));
}

// The forms of path data the deep copy writes: all of them, but a filled
// sub-path that ends without z keeps the line back to its start. Where that
// line goes, Chromium, which sums relative numbers in single precision,
// shades single edge pixels of overlapping sub-paths (a sharp sign) up to
// half their level apart.
constexpr PathForms deep_path_forms = [] {
    PathForms forms;
    forms.lines_closed_by_fill = false;
    return forms;
}();

// The shortest exact text of a path's outline, written in place.
void append_shortest_path(DocumentText *text, const LineContext &c, const char *d, std::size_t n, bool stroked) {
    append(text, " d=\"", 4);
    if (make_room(text, n))
        text->length += write_shortest_path(d, n, stroked, text->data + text->length, c.path, deep_path_forms).length;
    append(text, "\"", 1);
}

void append_shortest_transform(DocumentText *text, const char *transform) {
    const std::size_t n = std::strlen(transform);
    append(text, " transform=\"", 12);
    if (make_room(text, n)) text->length += write_shortest_transform(transform, text->data + text->length);
    append(text, "\"", 1);
}

// A move written as the shortest translation.
void append_translation(DocumentText *text, const Placement &p) {
    char digits[2 * decimal_max_text + 1];
    std::size_t n = write_shortest_number(p.x, digits);
    if (p.y.mantissa) {
        digits[n++] = ' ';
        n += write_shortest_number(p.y, digits + n);
    }
    append(text, " transform=\"translate(", 22);
    append(text, digits, n);
    append(text, ")\"", 2);
}

// A use is moved by x and y instead of a transform where its placement is
// only a move: the one the definition's scale leaves, or a move alone. The
// tools that references as xlink:href are for read x and y in single
// precision, where a glyph would land a little off: for them the move is a
// translation, which they read whole.
void append_placement(DocumentText *text, const LineContext &c, const DefinitionForm *definition,
                      const TagRecord &r) {
    Placement p;
    const bool move = r.kind == TagKind::Use && placement_of(r, &p) && (definition->placed || is_unit(p.scale));
    if (move && c.options->xlink) {
        if (p.x.mantissa || p.y.mantissa) append_translation(text, p);
    } else if (move) {
        if (p.x.mantissa) append_deep_number(text, "x", p.x);
        if (p.y.mantissa) append_deep_number(text, "y", p.y);
    } else if (r.transform) {
        append_shortest_transform(text, r.transform);
    }
}

// The style attributes that an element line repeats, in the deep form.
void append_deep_style(DocumentText *text, const TagRecord &r, unsigned repeated) {
    for (const StyleText &item : style_texts(r)) {
        if (!(repeated & item.bit)) continue;
        if (item.bit == StyleStrokeWidth) append_deep_width(text, item.value);
        else append_deep_attribute(text, item.name, item.value, std::strlen(item.value));
    }
}

// The line of a record whose style attributes `repeated` the line says,
// their texts normalised. A line in a run of equal style leaves its style
// to the run's group, which its first line opens and its last closes: n
// lines that repeat s bytes of style then take s + 9 bytes for it, not n * s.
void append_deep_element(DocumentText *text, const LineContext &c, const GroupStyle &style, TagRecord &r,
                         unsigned repeated, unsigned run) {
    const bool stroked = is_stroked(r, style, c.root);
    if (run == RunFollowed) {
        append(text, "<g", 2);
        append_deep_style(text, r, repeated);
        append(text, ">\n", 2);
    }
    // The element's name without the space after it: each attribute brings its own.
    const std::string_view open = kind_pattern[static_cast<int>(r.kind)];
    append(text, open.data(), open.size() - 1);
    const DefinitionForm *definition = r.kind == TagKind::Use ? &c.definitions[r.ref_id] : nullptr;
    if (definition) {
        append(text, " ", 1);
        append_reference(text, c, definition->id);
    }
    if (!run) append_deep_style(text, r, repeated);
    if (r.other) append_other_attributes(text, r.other, true);
    append_placement(text, c, definition, r);
    if (r.kind == TagKind::Polyline && r.points) append_deep_attribute(text, "points", r.points, std::strlen(r.points));
    if (r.kind == TagKind::Path && r.d) append_shortest_path(text, c, r.d, r.d_length, stroked);
    append(text, "/>\n", 3);
    if (run == RunJoins) append(text, "</g>\n", 5);
}

}  // namespace

// Attributes that act in the element's own coordinates (a filter's blur, a
// clip, a mask, the origin of its transform) or may restyle it (a style):
// on a use they take its transform as written, and none of it may move
// onto the definition or into x and y.
bool acts_in_own_coordinates(const TagRecord &r) {
    for (const char *name : {"filter", "clip-path", "mask", "transform-origin", "transform-box", "style"})
        if (other_attribute(r, name)) return true;
    return false;
}

bool invertible_as_use(const TagRecord &r) { return !r.transform || is_invertible_transform(r.transform); }

bool placement_of(const TagRecord &r, Placement *p) {
    if (other_attribute(r, "x") || other_attribute(r, "y") || acts_in_own_coordinates(r)) return false;
    if (r.transform) return read_placement(r.transform, p);
    *p = Placement{Decimal{1, 0}, Decimal{}, Decimal{}};
    return true;
}

bool is_stroked(const TagRecord &r, const GroupStyle &style, RootPaint root) {
    if (root.may_mark) return true;
    const char *p = r.other;
    for (LineAttribute a; p && next_attribute(p, a);) {
        std::string_view name(a.name, a.name_length);
        if (name == "style" || name.substr(0, 6) == "marker") return true;
    }
    if (r.stroke && *r.stroke) return !is_none(r.stroke);
    if (style.stroke[0]) return !is_none(style.stroke);
    return root.may_stroke;
}

void append_group_head(DocumentText *text, const LineContext &context, std::int32_t class_index,
                       const GroupStyle &s) {
    char width[decimal_max_text + 1];
    const char *stroke_width = s.stroke_width;
    if (const std::size_t n = context.options->deep ? shortest_width(s.stroke_width, width) : 0)
        width[n] = '\0', stroke_width = width;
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
                  {" stroke-width=\"", stroke_width},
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

bool may_share_style(const TagRecord &r, unsigned repeated) {
    // A style attribute may ask for the parent's value ("fill:inherit"),
    // which a run's group would change: such a line keeps its parent.
    // A line with an id may be drawn elsewhere through a reference, where no
    // group of the copy stands around it: it says its whole style itself.
    return repeated && plain_style(r, repeated) == repeated && !other_attribute(r, "style") && !other_attribute(r, "id");
}

bool same_style_texts(const TagRecord &a, const TagRecord &b, unsigned repeated) {
    const std::array<StyleText, 6> x = style_texts(a), y = style_texts(b);
    for (std::size_t i = 0; i < x.size(); ++i)
        if ((repeated & x[i].bit) && std::strcmp(x[i].value, y[i].value) != 0) return false;
    return true;
}

void append_deep_group_element(DocumentText *text, const LineContext &context, const GroupStyle &style,
                               TagRecord &r, unsigned line) {
    append_deep_element(text, context, style, r, line & all_style_bits, line & (RunJoins | RunFollowed));
}

void append_element(DocumentText *text, const LineContext &context, const GroupStyle &style, TagRecord &r) {
    if (context.options->deep) append_deep_element(text, context, style, r, element_overrides(style, r), 0);
    else append_default_element(text, context, style, r);
}

void append_definition(DocumentText *text, const LineContext &c, std::int32_t id, const TagRecord &r) {
    const DefinitionForm *form = c.options->deep ? &c.definitions[r.ref_id] : nullptr;
    append(text, "<path id=\"", 10);
    append(text, c.options->id_prefix.data(), c.options->id_prefix.size());
    append_int(text, form ? form->id : id);
    append(text, "\"", 1);
    if (form && form->placed && !is_unit(form->scale)) {
        char digits[decimal_max_text];
        append(text, " transform=\"scale(", 18);
        append(text, digits, write_shortest_number(form->scale, digits));
        append(text, ")\"", 2);
    }
    if (form) {
        append_shortest_path(text, c, r.d, r.d_length, form->stroked);
    } else {
        append(text, " d=\"", 4);
        append(text, r.d, r.d_length);
        append(text, "\"", 1);
    }
    append(text, "/>\n", 3);
}

}  // namespace sintesi
