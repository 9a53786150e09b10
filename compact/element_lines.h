// How the copy writes its lines: group heads, element lines and definition
// lines, in the default form or in the deep one.
#pragma once

#include <cstdint>

#include "acquire/tag_records.h"
#include "compact/decimal.h"
#include "compact/document.h"
#include "compact/group_style.h"
#include "compact/path_data.h"
#include "compact/transforms.h"

namespace sintesi {

// What the deep copy knows of one definition (by its id in the default
// copy): how many elements use it, whether any of them strokes the outline,
// and whether every one places it with one and the same scale (which then
// moves onto the definition, each use keeping only its move).
struct DefinitionForm {
    std::uint32_t uses = 0;
    bool stroked = false;
    bool placed = true;
    Decimal scale{1, 0};
    std::int32_t id = -1;  // the id it is written with; -1 when written inline
};

// What the header may give every element to inherit that draws along its
// outline: a stroke (an attribute or a style of the root that speaks of
// strokes), markers at its vertices (one that speaks of markers, or any
// style).
struct RootPaint {
    bool may_stroke = true;
    bool may_mark = true;
};

// The declaration of the xlink name space, as the copy writes it.
inline constexpr std::string_view xlink_declaration = "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

struct LineContext {
    const CopyOptions *options = nullptr;
    const DefinitionForm *definitions = nullptr;  // deep copies only
    PathWork *path = nullptr;                     // deep copies only
    RootPaint root;
    // References written as xlink:href where the root binds the prefix
    // xlink to another name space: each declares the xlink one for itself.
    bool xlink_bound_elsewhere = false;
};

// Whether an element's outline is drawn along, not only filled: its own
// stroke, else its group's, decides; without either it inherits the root's,
// none unless the header may give one. Markers, its own or the root's, are
// drawn at its vertices whatever its stroke: they count as a stroke, and so
// does any style attribute of its own.
bool is_stroked(const TagRecord &r, const GroupStyle &style, RootPaint root);

// Whether a record of a shared outline can be written as a use: some
// renderers refuse a whole page where a use's matrix cannot be inverted,
// where a path with that matrix is merely not drawn. Such a record is
// written as the path it stands for.
bool invertible_as_use(const TagRecord &r);

// The placement of a use: its transform read as a scale and a move (none
// when it has no transform); false where it is more, or where the line
// carries x or y of its own.
bool placement_of(const TagRecord &r, Placement *p);

// Where a deep copy's element line stands in a run of equal style: lines of
// one group, one after the other, that repeat the same style attributes
// with the same texts. The run's lines are written in a group of their own
// that says that style once: the first line opens it (it is followed), the
// last closes it (it joins, and nothing follows). Beside the StyleBit values.
enum RunPlace : unsigned {
    RunJoins = 1u << 6,     // the line before it in its group is of its run
    RunFollowed = 1u << 7,  // the line after it in its group is of its run
};

// Whether a line that repeats the style attributes `repeated` (from
// element_overrides) may be in a run: each of them has a plain text, as a
// group value needs, and the line has no style attribute of its own.
bool may_share_style(const TagRecord &r, unsigned repeated);

// Whether the lines of two records repeat the same style attributes
// (`repeated`, from element_overrides of each) with the same texts.
bool same_style_texts(const TagRecord &a, const TagRecord &b, unsigned repeated);

void append_group_head(DocumentText *text, const LineContext &context, std::int32_t class_index,
                       const GroupStyle &style);
// The element line of `r` in its group.
void append_element(DocumentText *text, const LineContext &context, const GroupStyle &style, TagRecord &r);
// The same in a deep copy for a record of the groups after the leading
// ones, with what the runs of equal style found for it (`line`): the style
// attributes its line repeats (StyleBit values, their texts normalised
// already) and its RunPlace.
void append_deep_group_element(DocumentText *text, const LineContext &context, const GroupStyle &style,
                               TagRecord &r, unsigned line);
// The definition line of the outline of `r`, written with `id` (in a deep
// copy, with the number and the scale its form gives it).
void append_definition(DocumentText *text, const LineContext &context, std::int32_t id, const TagRecord &r);

}  // namespace sintesi
