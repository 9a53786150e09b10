#include "compact/path_data.h"

#include <cstring>
#include <span>

namespace sintesi {

namespace {

// ---- points ----

bool same(const PathPoint &a, const PathPoint &b) { return a.x == b.x && a.y == b.y; }

bool add_points(const PathPoint &a, const PathPoint &b, PathPoint *sum) {
    return decimal_add(a.x, b.x, &sum->x) && decimal_add(a.y, b.y, &sum->y);
}

bool subtract_points(const PathPoint &a, const PathPoint &b, PathPoint *difference) {
    return decimal_subtract(a.x, b.x, &difference->x) && decimal_subtract(a.y, b.y, &difference->y);
}

// The first control point that an S (kind Cubic) or a T (kind Quad) implies
// at `cur` after `prev`: the reflection of prev's last control point when
// prev is a curve of that kind, else the current point.
bool implied_control(const PathSegment *prev, SegmentKind kind, const PathPoint &cur, PathPoint *out) {
    if (!prev || prev->kind != kind) {
        *out = cur;
        return true;
    }
    PathPoint step;
    return subtract_points(cur, kind == SegmentKind::Cubic ? prev->c2 : prev->c1, &step) &&
           add_points(cur, step, out);
}

// ---- reading ----

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }

struct Reader {
    const char *p;
    const char *end;
};

void skip_spaces(Reader &r) {
    while (r.p < r.end && is_space(*r.p)) ++r.p;
}

// Spaces with at most one comma among them, as between two numbers.
bool skip_separator(Reader &r) {
    skip_spaces(r);
    bool comma = r.p < r.end && *r.p == ',';
    if (comma) {
        ++r.p;
        skip_spaces(r);
    }
    return comma;
}

bool next_number(Reader &r, Decimal *v) {
    skip_separator(r);
    return read_decimal(&r.p, r.end, v);
}

bool next_point(Reader &r, PathPoint *p) { return next_number(r, &p->x) && next_number(r, &p->y); }

// An arc flag is one digit; a separator must follow it, since a renderer
// that reads "0 11 5" or "1.5" as numbers would see another arc.
bool next_flag(Reader &r, bool *flag) {
    skip_separator(r);
    if (r.p + 1 >= r.end || (*r.p != '0' && *r.p != '1') || !(is_space(r.p[1]) || r.p[1] == ',')) return false;
    *flag = *r.p == '1';
    ++r.p;
    return true;
}

bool next_radius(Reader &r, Decimal *v) {
    skip_separator(r);
    return r.p < r.end && *r.p != '-' && read_decimal(&r.p, r.end, v);
}

// A point read relative to `cur` (when `relative`) made absolute.
bool absolute(bool relative, const PathPoint &cur, PathPoint *p) {
    return !relative || add_points(cur, *p, p);
}

// One group of arguments of command `upper` into *s, in absolute terms.
bool read_group(char upper, bool relative, Reader &r, const PathPoint &cur, const PathSegment *prev,
                PathSegment *s) {
    switch (upper) {
    case 'M':
    case 'L':
        s->kind = upper == 'M' ? SegmentKind::Move : SegmentKind::Line;
        return next_point(r, &s->to) && absolute(relative, cur, &s->to);
    case 'H':
    case 'V': {
        s->kind = SegmentKind::Line;
        s->to = cur;
        Decimal *axis = upper == 'H' ? &s->to.x : &s->to.y;
        Decimal v;
        if (!next_number(r, &v)) return false;
        return relative ? decimal_add(*axis, v, axis) : (*axis = v, true);
    }
    case 'C':
        s->kind = SegmentKind::Cubic;
        return next_point(r, &s->c1) && next_point(r, &s->c2) && next_point(r, &s->to) &&
               absolute(relative, cur, &s->c1) && absolute(relative, cur, &s->c2) &&
               absolute(relative, cur, &s->to);
    case 'S':
        s->kind = SegmentKind::Cubic;
        return implied_control(prev, SegmentKind::Cubic, cur, &s->c1) && next_point(r, &s->c2) &&
               next_point(r, &s->to) && absolute(relative, cur, &s->c2) && absolute(relative, cur, &s->to);
    case 'Q':
        s->kind = SegmentKind::Quad;
        return next_point(r, &s->c1) && next_point(r, &s->to) && absolute(relative, cur, &s->c1) &&
               absolute(relative, cur, &s->to);
    case 'T':
        s->kind = SegmentKind::Quad;
        return implied_control(prev, SegmentKind::Quad, cur, &s->c1) && next_point(r, &s->to) &&
               absolute(relative, cur, &s->to);
    case 'A':
        // An arc that ends where it starts is not drawn, but one whose ends
        // differ by a rounding is drawn whole: such a text stays as it is.
        s->kind = SegmentKind::Arc;
        return next_radius(r, &s->rx) && next_radius(r, &s->ry) && next_number(r, &s->rotation) &&
               next_flag(r, &s->large_arc) && next_flag(r, &s->sweep) && next_point(r, &s->to) &&
               absolute(relative, cur, &s->to) && !same(s->to, cur);
    default:
        return false;
    }
}

// Segments read into storage kept between calls. A record is cleared only
// when the storage grows (clearing one each time costs as much as reading
// its numbers); a record reused holds the fields of its own kind, the
// others left from an earlier segment, which nothing reads.
// A sub-path of more than `limit` segments, or one for which memory runs
// out, is not read.
struct SegmentStore {
    WorkArray<PathSegment> *records;
    std::size_t limit = SIZE_MAX;
    std::size_t count = 0;  // records in use
    std::size_t first = 0;  // where the sub-path being read starts
};

PathSegment *next_record(SegmentStore *store) {
    if (store->count - store->first >= store->limit) return nullptr;
    if (store->count == store->records->size && !store->records->grow(store->count * 2 + 16)) return nullptr;
    return &(*store->records)[store->count++];
}

// The groups of one command, each a segment (after M, further pairs are lines).
bool read_command(char letter, Reader &r, PathPoint *cur, PathPoint *start, SegmentStore *segments) {
    bool relative = letter >= 'a';
    char upper = static_cast<char>(relative ? letter - ('a' - 'A') : letter);
    skip_spaces(r);
    if (upper == 'Z') {
        PathSegment *s = next_record(segments);
        if (!s) return false;
        s->kind = SegmentKind::Close;
        s->to = *start;
        *cur = *start;
        return true;
    }
    if (r.p == r.end || !starts_number(*r.p)) return false;  // a letter outside the grammar fails in read_group
    for (;;) {
        PathSegment *s = next_record(segments);
        if (!s) return false;
        const PathSegment *prev = segments->count - 1 > segments->first ? s - 1 : nullptr;
        if (!read_group(upper, relative, r, *cur, prev, s)) return false;
        *cur = s->to;
        if (upper == 'M') {
            *start = s->to;
            upper = 'L';
        }
        bool comma = skip_separator(r);
        if (r.p < r.end && starts_number(*r.p)) continue;
        return !comma;
    }
}

// Reading one sub-path at a time: a moveto and the commands after it, up
// to the next moveto.
struct PathCursor {
    Reader r;
    PathPoint cur, start;
};

// Whether the text starts as path data must: with a moveto.
bool open_path(const char *d, std::size_t n, PathCursor *c) {
    c->r = Reader{d, d + n};
    skip_spaces(c->r);
    return c->r.p < c->r.end && (*c->r.p == 'M' || *c->r.p == 'm');
}

// 1: the next sub-path read into *segments (after those there), 0: the end
// of the text, -1: not well-formed.
int read_subpath(PathCursor *c, SegmentStore *segments) {
    segments->first = segments->count;
    if (c->r.p == c->r.end) return 0;
    do {
        char letter = *c->r.p++;
        if (!read_command(letter, c->r, &c->cur, &c->start, segments)) return -1;
    } while (c->r.p < c->r.end && *c->r.p != 'M' && *c->r.p != 'm');
    return 1;
}

}  // namespace

bool read_path_data(const char *d, std::size_t n, std::vector<PathSegment> *segments) {
    WorkArray<PathSegment> records;  // every record a new one, cleared
    SegmentStore store{&records};
    PathCursor c;
    int got = open_path(d, n, &c) ? 1 : -1;
    while (got > 0) got = read_subpath(&c, &store);
    segments->assign(records.data, records.data + store.first);  // the sub-paths read whole
    return got == 0;
}

namespace {

// ---- lines that the fill's closing says again ----

// In a path that is only filled, a line back to the sub-path's start draws
// the edge that closing the sub-path draws anyway: before a z, and at the
// end of a sub-path (a fill closes every sub-path).
std::span<PathSegment> drop_closing_lines(std::span<PathSegment> segments, const PathForms &forms) {
    std::size_t kept = 0;
    PathPoint start;
    auto drop_back = [&] {
        while (kept > 0 && segments[kept - 1].kind == SegmentKind::Line && same(segments[kept - 1].to, start))
            --kept;
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const PathSegment &s = segments[i];
        if (s.kind == SegmentKind::Close && forms.lines_before_close) drop_back();
        if (s.kind == SegmentKind::Move) {
            if (forms.lines_closed_by_fill) drop_back();
            start = s.to;
        }
        if (kept != i) segments[kept] = s;
        ++kept;
    }
    if (forms.lines_closed_by_fill) drop_back();
    return segments.first(kept);
}

// ---- the forms of one segment ----

// Whether s's first control point is the one an S (kind Cubic) or a T
// (kind Quad) implies after prev.
bool reflects_prev(const PathSegment &s, const PathSegment *prev, const PathPoint &cur) {
    PathPoint implied;
    return implied_control(prev, s.kind, cur, &implied) && same(implied, s.c1);
}

// Every form a segment can be written in, by its command letter, the
// relative ones too: choose_forms leaves those out where they cannot be used.
int candidate_letters(const PathSegment &s, const PathSegment *prev, const PathPoint &cur, const PathForms &forms,
                      char *letters) {
    int n = 0;
    auto both = [&](char upper) {
        letters[n++] = upper;
        letters[n++] = static_cast<char>(upper + ('a' - 'A'));
    };
    switch (s.kind) {
    case SegmentKind::Move:
        both('M');
        break;
    case SegmentKind::Line:
        both('L');
        if (forms.lines_hv && s.to.y == cur.y) both('H');
        if (forms.lines_hv && s.to.x == cur.x) both('V');
        break;
    case SegmentKind::Cubic:
    case SegmentKind::Quad:
        both(s.kind == SegmentKind::Cubic ? 'C' : 'Q');
        if (forms.reflections && reflects_prev(s, prev, cur)) both(s.kind == SegmentKind::Cubic ? 'S' : 'T');
        break;
    case SegmentKind::Arc:
        both('A');
        break;
    case SegmentKind::Close:
        letters[n++] = 'z';
        break;
    }
    return n;
}

using Numbers = PathNumbers;

// Whether a number written right after another needs a separator: always
// before a digit; before a point unless the first one already holds a
// point; never before a minus sign. After an exponent form a point gets
// one: the renderers measured read "1e5.5" as 1e5 and .5, but such forms
// are rare and the space costs next to nothing.
int separator(const DecimalForm &before, const DecimalForm &next, const PathForms &forms) {
    if (!forms.tight_separators) return 1;
    if (next.first == '-') return 0;
    if (next.first == '.') return before.point && !before.exponent ? 0 : 1;
    return 1;
}

// The shapes of the numbers, what stands between each two (the flags of an
// arc take " 0 1 " between its rotation and its end point) and the running
// length, worked out once for all the forms that write some of them.
void measure_numbers(bool arc, const PathForms &forms, Numbers *out) {
    out->upto[0] = 0;
    for (int i = 0; i < out->count; ++i) {
        out->f[i] = decimal_form(out->v[i], forms.exponents);
        int gap = i == 0 ? 0 : arc && i == 3 ? 5 : separator(out->f[i - 1], out->f[i], forms);
        out->gap[i] = static_cast<unsigned char>(gap);
        out->upto[i + 1] = static_cast<unsigned short>(out->upto[i] + gap + out->f[i].length);
    }
}

// False when a relative number is out of the decimals' reach.
bool segment_numbers(const PathSegment &s, bool relative, const PathPoint &cur, const PathForms &forms,
                     Numbers *out) {
    int n = 0;
    bool ok = true;
    auto point = [&](const PathPoint &p) {
        if (relative) {
            ok = ok && decimal_subtract(p.x, cur.x, &out->v[n]) && decimal_subtract(p.y, cur.y, &out->v[n + 1]);
        } else {
            out->v[n] = p.x;
            out->v[n + 1] = p.y;
        }
        n += 2;
    };
    switch (s.kind) {
    case SegmentKind::Move:
    case SegmentKind::Line: point(s.to); break;
    case SegmentKind::Cubic: point(s.c1), point(s.c2), point(s.to); break;
    case SegmentKind::Quad: point(s.c1), point(s.to); break;
    case SegmentKind::Arc:
        out->v[0] = s.rx, out->v[1] = s.ry, out->v[2] = s.rotation, n = 3;
        point(s.to);
        break;
    case SegmentKind::Close: break;
    }
    out->count = n;
    if (ok) measure_numbers(s.kind == SegmentKind::Arc, forms, out);
    return ok;
}

// Whether a form writes the numbers relative to the current point (the
// second of a segment's two frames); z writes none, in either.
bool relative_form(char letter) { return letter >= 'a' && letter != 'z'; }

// Which of a segment's numbers a form writes.
struct Span {
    int first = 0, count = 0;
};

Span span_of(char letter, const Numbers &numbers) {
    switch (letter) {
    case 'H': case 'h': return {0, 1};
    case 'V': case 'v': return {1, 1};
    case 'S': case 's': return {2, 4};
    case 'T': case 't': return {2, 2};
    default: return {0, numbers.count};
    }
}

// The written shape of one form: its length without letter or leading
// separator, and how its first and last numbers look.
struct Shape {
    unsigned length = 0;
    DecimalForm first, last;
};

Shape shape_of(const Numbers &numbers, Span span) {
    if (span.count == 0) return {};
    int end = span.first + span.count;
    unsigned length = numbers.upto[end] - numbers.upto[span.first] - numbers.gap[span.first];
    return {length, numbers.f[span.first], numbers.f[end - 1]};
}

// The letter that may be left out after a form with `letter`: the same
// again, or after a moveto the line it implies; none after z (and z never
// repeats).
char implied_after(char letter, const PathForms &forms) {
    if (!forms.implied_letters || letter == 'z') return 0;
    return letter == 'M' ? 'L' : letter == 'm' ? 'l' : letter;
}

// The least total of a column and the first form that has it.
struct Least {
    unsigned total = 0;
    unsigned char at = 0;
};

Least least_of(const PathChoice *column, int count) {
    Least least{column[0].total, 0};
    for (int j = 1; j < count; ++j)
        if (column[j].total < least.total) least = {column[j].total, static_cast<unsigned char>(j)};
    return least;
}

// The shortest way into a form: after any form of the segment before, its
// letter costs one byte, so the first of the least totals is the best way
// in. Only the form (at most one) whose letter this one repeats may do
// better, by the separator it spares (the letter left out, two numbers
// may still need one between them); on an equal total the earlier form is
// kept, as a plain search over all of them would.
void best_way_in(const PathChoice *before, int count, Least least, const Shape &shape, const PathForms &forms,
                 PathChoice *node) {
    node->total = least.total + 1 + shape.length;
    node->back = least.at;
    for (int j = 0; j < count; ++j) {
        if (before[j].implies != node->letter) continue;
        unsigned total = before[j].total + static_cast<unsigned>(separator(before[j].last, shape.first, forms));
        if (total < least.total + 1 || (total == least.total + 1 && j < least.at))
            node->total = total + shape.length, node->back = static_cast<unsigned char>(j);
        return;
    }
}

// Chooses the forms of the segments of one sub-path, which starts at
// `origin` (the current point before its moveto; `first`: the path's
// first sub-path, whose moveto is absolute anyway): the shortest total by
// dynamic programming over the forms of each segment, since what joining
// two forms costs depends only on their letters and on the numbers where
// they meet. A moveto always writes its letter, so the sub-paths of a path
// are chosen each on its own. Returns the total length, SIZE_MAX when
// memory ran out.
std::size_t choose_forms(std::span<const PathSegment> segments, const PathPoint &origin, bool first,
                         const PathForms &forms, PathWork *work) {
    constexpr int width = path_forms_per_segment;
    if (!work->choices.grow(segments.size() * width) || !work->counts.grow(segments.size()) ||
        !work->numbers.grow(2 * segments.size()) || !work->picks.grow(segments.size()))
        return SIZE_MAX;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const PathSegment *prev = i ? &segments[i - 1] : nullptr;
        PathPoint cur = prev ? prev->to : origin;
        bool absolute_only = first && i == 0;  // a path's first m is absolute anyway
        char letters[width];
        int n = candidate_letters(segments[i], prev, cur, forms, letters);
        PathChoice *column = &work->choices[i * width];
        const PathChoice *before = i ? &work->choices[(i - 1) * width] : nullptr;
        Least least = before ? least_of(before, work->counts[i - 1]) : Least{};
        Numbers *frames = &work->numbers[2 * i];
        segment_numbers(segments[i], false, cur, forms, &frames[0]);
        bool relative = !absolute_only && forms.relative && segment_numbers(segments[i], true, cur, forms, &frames[1]);
        int kept = 0;
        for (int k = 0; k < n; ++k) {
            bool lower = relative_form(letters[k]);
            if (lower && !relative) continue;
            const Numbers &numbers = frames[lower];
            Shape shape = shape_of(numbers, span_of(letters[k], numbers));
            // Filled in place, field by field: a record put together on the
            // stack and then copied whole is read back before its parts
            // have all been written, which stalls the processor.
            PathChoice &node = column[kept++];
            node.letter = letters[k];
            node.implies = implied_after(letters[k], forms);
            node.last = shape.last;
            if (before) {
                best_way_in(before, work->counts[i - 1], least, shape, forms, &node);
            } else {
                node.total = 1 + shape.length;
                node.back = 0;
            }
        }
        work->counts[i] = static_cast<unsigned char>(kept);
    }
    return least_of(&work->choices[(segments.size() - 1) * width], work->counts[segments.size() - 1]).total;
}

// Walks the choice back from the shortest end: the form of each segment.
void pick_forms(PathWork *work, std::size_t count) {
    constexpr int width = path_forms_per_segment;
    int at = least_of(&work->choices[(count - 1) * width], work->counts[count - 1]).at;
    for (std::size_t i = count; i-- > 0;) {
        work->picks[i] = static_cast<unsigned char>(at);
        at = work->choices[i * width + at].back;
    }
}

char *write_numbers(const PathSegment &s, const Numbers &numbers, Span span, char *p) {
    for (int k = span.first; k < span.first + span.count; ++k) {
        if (s.kind == SegmentKind::Arc && k == 3) {
            const char flags[5] = {' ', s.large_arc ? '1' : '0', ' ', s.sweep ? '1' : '0', ' '};
            std::memcpy(p, flags, sizeof flags);
            p += sizeof flags;
        } else if (k > span.first) {
            // A space, kept only where one is needed: the number written
            // next covers it otherwise. Whether one is needed goes with the
            // signs and points of the numbers, which no processor guesses.
            *p = ' ';
            p += numbers.gap[k];
        }
        p += write_decimal(numbers.v[k], numbers.f[k], p);
    }
    return p;
}

// Writes the picked forms; returns the length written.
std::size_t write_forms(std::span<const PathSegment> segments, const PathWork &work, const PathForms &forms,
                        char *out) {
    char *p = out;
    const PathChoice *before = nullptr;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const PathChoice &node = work.choices[i * path_forms_per_segment + work.picks[i]];
        const PathSegment &s = segments[i];
        bool lower = relative_form(node.letter);
        const Numbers &numbers = work.numbers[2 * i + lower];
        Span span = span_of(node.letter, numbers);
        // The letter, or where it is implied (never for z, so there is a
        // number), a space if the two numbers need one; kept as above.
        bool implied = before && before->implies == node.letter;
        *p = implied ? ' ' : node.letter;
        p += implied ? separator(before->last, numbers.f[span.first], forms) : 1;
        p = write_numbers(s, numbers, span, p);
        before = &node;
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace

PathRewrite write_shortest_path(const char *d, std::size_t n, bool stroked, char *out, PathWork *work,
                                const PathForms &forms) {
    PathRewrite result;
    SegmentStore store{&work->segments, longest_rewritten_subpath};
    PathCursor c;
    std::size_t written = 0;
    bool ok = open_path(d, n, &c);
    PathPoint origin;  // where the written text leaves the current point
    for (bool first = true; ok; first = false) {
        store.count = 0;
        int got = read_subpath(&c, &store);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        std::span<PathSegment> segments(work->segments.data, store.count);
        if (!stroked) segments = drop_closing_lines(segments, forms);
        std::size_t length = choose_forms(segments, origin, first, forms, work);
        ok = length <= n - written;  // SIZE_MAX, where memory ran out, never fits
        if (ok) {
            pick_forms(work, segments.size());
            written += write_forms(segments, *work, forms, out + written);
            origin = segments.back().to;
        }
    }
    if (ok) {
        result.length = written;
        result.rewritten = true;
    } else {
        std::memcpy(out, d, n);
        result.length = n;
    }
    return result;
}

PathRewrite append_shortest_path(std::string_view d, bool stroked, std::string *out, PathWork *work,
                                 const PathForms &forms) {
    std::size_t at = out->size();
    out->resize(at + d.size());
    PathRewrite result = write_shortest_path(d.data(), d.size(), stroked, out->data() + at, work, forms);
    out->resize(at + result.length);
    return result;
}

}  // namespace sintesi
