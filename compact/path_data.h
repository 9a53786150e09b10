// Path data (the text of a `d` attribute) in its shortest exact form.
//
// The text is read by the SVG path grammar into absolute segments whose
// numbers are exact decimals, then written back choosing, segment by
// segment, the shortest of the forms that say the same points: absolute or
// relative, H / V for lines, S / T where the first control point is the
// reflection the renderer would compute, command letters left out where
// they are implied, no separator where none is needed. Every absolute
// coordinate of the new text is exactly the decimal value of the source's;
// relative numbers are exact decimal differences of those values. A text
// that is not well-formed path data, or that holds numbers out of the
// exact decimals' reach, is copied as it stands: a renderer draws such a
// path up to its first error, and the copy must draw the same.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "compact/decimal.h"

namespace sintesi {

enum class SegmentKind : unsigned char { Move, Line, Cubic, Quad, Arc, Close };

struct PathPoint {
    Decimal x, y;
};

// One segment in absolute coordinates. `to` is the end point (for Close,
// the start of the sub-path it closes); Cubic uses c1 and c2, Quad c1 (the
// control point S and T imply is worked out and stored).
struct PathSegment {
    SegmentKind kind = SegmentKind::Move;
    bool large_arc = false;
    bool sweep = false;
    PathPoint to, c1, c2;
    Decimal rx, ry, rotation;
};

// Reads d into absolute segments (replacing *segments). False when d is not
// well-formed path data, or not taken as such here to stay on the safe
// side: a number that read_decimal refuses, a point with no digit after
// it, an arc flag not followed by a separator, a negative arc radius, an
// arc that ends where it starts, a character outside the grammar, a text
// that does not start with a moveto.
bool read_path_data(const char *d, std::size_t n, std::vector<PathSegment> *segments);

// The forms the writer may use, all on by default; each can be turned off
// to measure what it saves.
struct PathForms {
    bool relative = true;          // a segment relative to the current point where shorter
    bool lines_hv = true;          // H / V for a line that keeps one coordinate
    bool reflections = true;       // S / T where the first control point is the implied one
    bool implied_letters = true;   // no letter where the last one repeats (L after M, l after m)
    bool tight_separators = true;  // "1-2", ".5.5": a separator only where one is needed
    bool exponents = true;         // 1e5, 12e-7 where shorter than plain digits
    // Only for paths that are filled and not stroked (a stroke draws the
    // joins and the dashes of every segment). The area is the same; like
    // relative numbers, this can change how Chromium shades an edge pixel.
    bool lines_before_close = true;  // a line back to the sub-path's start, before a z
    bool lines_closed_by_fill = true;  // the same at the end of a sub-path without z
};

// The writer's record of one form of one segment: its command letter, the
// letter that may be left out after it (0: none), the least length of the
// text up to and with it, the form of the segment before on that shortest
// way, and how its last number is written.
struct PathChoice {
    char letter = 0;
    char implies = 0;
    unsigned char back = 0;
    unsigned total = 0;
    DecimalForm last;
};

inline constexpr int path_forms_per_segment = 6;  // L l H h V v

// The numbers of one segment in one frame (absolute, or relative to the
// current point) with the shapes of their shortest texts: the points in
// order, for an arc its radii and rotation first (the flags apart). gap[i]
// is the length of what stands between numbers i - 1 and i, upto[i] that
// of the text of the numbers before i: any run of them measures at once.
struct PathNumbers {
    int count = 0;
    Decimal v[7];
    DecimalForm f[7];
    unsigned char gap[7];
    unsigned short upto[8];
};

// A growing array that tells a failed allocation instead of ending the
// program: a path for which memory runs out is copied as it stands.
template <typename T> struct WorkArray {
    static_assert(std::is_trivially_copyable_v<T>, "moved by realloc");
    T *data = nullptr;
    std::size_t size = 0;
    WorkArray() = default;
    WorkArray(const WorkArray &) = delete;
    WorkArray &operator=(const WorkArray &) = delete;
    ~WorkArray() { std::free(data); }
    // Room for n elements, the new ones value-initialised; it never shrinks,
    // so that the paths of a page reuse what the longest before them made.
    bool grow(std::size_t n) {
        if (n <= size) return true;
        if (n > SIZE_MAX / sizeof(T)) return false;
        T *grown = static_cast<T *>(std::realloc(data, n * sizeof(T)));
        if (!grown) return false;
        for (std::size_t i = size; i < n; ++i) new (grown + i) T();
        data = grown;
        size = n;
        return true;
    }
    T &operator[](std::size_t i) { return data[i]; }
    const T &operator[](std::size_t i) const { return data[i]; }
};

// The most segments of one sub-path that the writer chooses forms for (a
// few hundred kilobytes of path text); a path with a longer one is copied
// as it stands. Its storage takes about 600 bytes a segment: without the
// bound a page of a few megabytes could ask for gigabytes.
inline constexpr std::size_t longest_rewritten_subpath = std::size_t{1} << 16;

// Storage kept between calls, so that the paths of a page do not allocate
// each time; one for each thread that rewrites paths.
struct PathWork {
    WorkArray<PathSegment> segments;
    WorkArray<PathChoice> choices;  // path_forms_per_segment per segment
    WorkArray<PathNumbers> numbers;  // two per segment: absolute, relative
    WorkArray<unsigned char> counts, picks;
};

struct PathRewrite {
    std::size_t length = 0;   // bytes written
    bool rewritten = false;   // false: copied as it stands
};

// Writes the shortest exact form of d[0, n) at out, which has room for n
// bytes and does not overlap d: the new text is never longer than the
// source (where it would be, the source is copied). `stroked` is true when
// the outline itself is drawn or measured, not only the area it encloses:
// a stroke, markers, a text or a motion along the path. A path is read and
// written one sub-path at a time; one that turns out not to be well-formed
// is then copied over what was written.
PathRewrite write_shortest_path(const char *d, std::size_t n, bool stroked, char *out, PathWork *work,
                                const PathForms &forms = {});

// The same, appended to *out.
PathRewrite append_shortest_path(std::string_view d, bool stroked, std::string *out, PathWork *work,
                                 const PathForms &forms = {});

}  // namespace sintesi
