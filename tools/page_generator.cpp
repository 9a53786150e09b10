// Page generator: systems of staves laid out top to bottom on an A4-wide page
// (taller when the page holds more systems), each staff with its clef, key and
// time signature, then columns of notes, rests, beams and slurs.
//
// Drawing order does not matter for these pages (the converter sorts the
// element lines by class): elements of different colours never overlap. A
// coloured column holds only its coloured notes (above each staff, clear of the
// staff lines) and the black staff lines it crosses; every other element stays
// inside the black columns it belongs to.

#include "tools/page_generator.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sintesi {
namespace {

// ---------------------------------------------------------------- output

struct Out {
    char *buf = nullptr;
    std::size_t len = 0;
    std::size_t cap = 0;
    std::FILE *file = nullptr;  // flushed to this file when set
    bool keep = false;          // keep everything in memory
    std::uint64_t total = 0;    // bytes flushed or dropped so far
    bool failed = false;
};

constexpr std::size_t flush_size = 1u << 20;

bool out_init(Out &o, std::size_t cap) {
    o.buf = static_cast<char *>(std::malloc(cap));
    o.cap = cap;
    if (o.buf == nullptr) o.failed = true;
    return o.buf != nullptr;
}

void out_flush(Out &o) {
    if (o.failed || o.keep) return;
    if (o.file != nullptr && o.len > 0 && std::fwrite(o.buf, 1, o.len, o.file) != o.len) o.failed = true;
    o.total += o.len;
    o.len = 0;
}

// Makes room for n more bytes; false when it cannot.
inline bool out_room(Out &o, std::size_t n) {
    if (o.len + n <= o.cap) return true;
    if (o.failed) return false;
    if (!o.keep) {
        out_flush(o);
        if (o.len + n <= o.cap) return true;
    }
    std::size_t cap = o.cap * 2;
    while (cap < o.len + n) cap *= 2;
    char *grown = static_cast<char *>(std::realloc(o.buf, cap));
    if (grown == nullptr) {
        o.failed = true;
        return false;
    }
    o.buf = grown;
    o.cap = cap;
    return true;
}

inline void put(Out &o, const char *s, std::size_t n) {
    if (!out_room(o, n)) return;
    std::memcpy(o.buf + o.len, s, n);
    o.len += n;
}
inline void put(Out &o, const char *s) { put(o, s, std::strlen(s)); }
inline void put_char(Out &o, char c) {
    if (!out_room(o, 1)) return;
    o.buf[o.len++] = c;
}

// Numbers as the exporting program writes them: six significant digits, no
// trailing zeros, no exponent in the ranges used here.
inline void put_num(Out &o, double v) {
    if (!out_room(o, 32)) return;
    if (std::fabs(v) < 5e-7) v = 0.0;
    char *p = o.buf + o.len;
    std::to_chars_result r = std::to_chars(p, p + 32, v, std::chars_format::general, 6);
    o.len = static_cast<std::size_t>(r.ptr - o.buf);
}

inline void put_uint(Out &o, std::uint64_t v) {
    if (!out_room(o, 24)) return;
    char *p = o.buf + o.len;
    std::to_chars_result r = std::to_chars(p, p + 24, v);
    o.len = static_cast<std::size_t>(r.ptr - o.buf);
}

inline std::uint64_t out_position(const Out &o) { return o.total + o.len; }

// ---------------------------------------------------------------- glyphs

// Glyph outlines in glyph units: a staff space is 25 units, y grows downward,
// the origin is the glyph's anchor (left edge and middle of a notehead).
enum Base : int {
    HeadBlack, RestQuarter, ClefTreble, Sharp, Flat, Dot,
    Hook, HeadHalf, RestEighth, ClefBass, Digit, Accent, base_count
};

// Expected share of each outline among the shareable paths of a page; the
// pool of distinct outlines is divided in these proportions so that a large
// pool is used up evenly.
constexpr double base_weight[base_count] = {
    57.0, 2.3, 1.2, 5.0, 5.0, 5.2, 8.4, 6.3, 2.3, 1.2, 0.5, 6.5};

constexpr int max_ops = 160;
constexpr int max_coords = 2 * 6 * max_ops;

struct Glyph {
    char op[max_ops];
    int op_count = 0;
    double xy[max_coords];
    int coord_count = 0;
};

inline double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

void glyph_point(Glyph &g, double x, double y) {
    g.xy[g.coord_count++] = round3(x);
    g.xy[g.coord_count++] = round3(y);
}
void glyph_move(Glyph &g, double x, double y) {
    g.op[g.op_count++] = 'M';
    glyph_point(g, x, y);
}
void glyph_line(Glyph &g, double x, double y) {
    g.op[g.op_count++] = 'L';
    glyph_point(g, x, y);
}
void glyph_curve(Glyph &g, double x1, double y1, double x2, double y2, double x, double y) {
    g.op[g.op_count++] = 'C';
    glyph_point(g, x1, y1);
    glyph_point(g, x2, y2);
    glyph_point(g, x, y);
}

// A closed polygon, closed by repeating its first point.
void glyph_polygon(Glyph &g, const double *pts, int n) {
    glyph_move(g, pts[0], pts[1]);
    for (int i = 1; i < n; ++i) glyph_line(g, pts[2 * i], pts[2 * i + 1]);
    glyph_line(g, pts[0], pts[1]);
}

// A rotated ellipse as four cubic arcs; `reverse` runs it the other way
// round (a hole under the nonzero rule).
void glyph_ellipse(Glyph &g, double cx, double cy, double rx, double ry, double degrees,
                   bool reverse) {
    const double k = 0.5522847498;
    const double a = degrees * 3.14159265358979 / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    const double ux[13] = {rx, rx, k * rx, 0, -k * rx, -rx, -rx, -rx, -k * rx, 0, k * rx, rx, rx};
    const double uy[13] = {0, k * ry, ry, ry, ry, k * ry, 0, -k * ry, -ry, -ry, -ry, -k * ry, 0};
    double px[13], py[13];
    for (int i = 0; i < 13; ++i) {
        int s = reverse ? 12 - i : i;
        px[i] = cx + ux[s] * ca - uy[s] * sa;
        py[i] = cy + ux[s] * sa + uy[s] * ca;
    }
    glyph_move(g, px[0], py[0]);
    for (int q = 0; q < 4; ++q)
        glyph_curve(g, px[3 * q + 1], py[3 * q + 1], px[3 * q + 2], py[3 * q + 2], px[3 * q + 3],
                    py[3 * q + 3]);
}

// The outline of a pen stroke along a centre line (n points, widths per
// point), smoothed into cubic segments through a closed Catmull-Rom spline.
void glyph_stroke(Glyph &g, const double *pts, const double *width, int n) {
    double ring[2 * 2 * 40];
    int m = 0;
    double nx[40], ny[40];
    for (int i = 0; i < n; ++i) {
        int a = i > 0 ? i - 1 : i, b = i < n - 1 ? i + 1 : i;
        double tx = pts[2 * b] - pts[2 * a], ty = pts[2 * b + 1] - pts[2 * a + 1];
        double len = std::sqrt(tx * tx + ty * ty);
        if (len == 0) len = 1;
        nx[i] = -ty / len;
        ny[i] = tx / len;
    }
    for (int i = 0; i < n; ++i) {
        ring[2 * m] = pts[2 * i] + nx[i] * width[i] / 2;
        ring[2 * m + 1] = pts[2 * i + 1] + ny[i] * width[i] / 2;
        ++m;
    }
    for (int i = n - 1; i >= 0; --i) {
        ring[2 * m] = pts[2 * i] - nx[i] * width[i] / 2;
        ring[2 * m + 1] = pts[2 * i + 1] - ny[i] * width[i] / 2;
        ++m;
    }
    glyph_move(g, ring[0], ring[1]);
    for (int i = 0; i < m; ++i) {
        int p0 = (i + m - 1) % m, p1 = i, p2 = (i + 1) % m, p3 = (i + 2) % m;
        double x1 = ring[2 * p1] + (ring[2 * p2] - ring[2 * p0]) / 6;
        double y1 = ring[2 * p1 + 1] + (ring[2 * p2 + 1] - ring[2 * p0 + 1]) / 6;
        double x2 = ring[2 * p2] - (ring[2 * p3] - ring[2 * p1]) / 6;
        double y2 = ring[2 * p2 + 1] - (ring[2 * p3 + 1] - ring[2 * p1 + 1]) / 6;
        glyph_curve(g, x1, y1, x2, y2, ring[2 * p2], ring[2 * p2 + 1]);
    }
}

void glyph_stroke_even(Glyph &g, const double *pts, int n, double w) {
    double width[40];
    for (int i = 0; i < n; ++i) width[i] = w;
    glyph_stroke(g, pts, width, n);
}

void build_glyphs(Glyph *glyph) {
    for (int b = 0; b < base_count; ++b) {
        glyph[b].op_count = 0;
        glyph[b].coord_count = 0;
    }
    glyph_ellipse(glyph[HeadBlack], 16.25, 0, 16.1, 10.4, -22, false);

    glyph_ellipse(glyph[HeadHalf], 16.25, 0, 16.1, 10.4, -22, false);
    glyph_ellipse(glyph[HeadHalf], 16.25, 0, 11.2, 4.6, -34, true);

    {
        const double c[] = {9, -37, 19, -23, 9, -9, 20, 7, 11, 11, 15, 30};
        const double w[] = {3, 6, 6, 6, 5, 3};
        glyph_stroke(glyph[RestQuarter], c, w, 6);
    }
    {
        const double c[] = {4, -5, 12, -3, 21, -10, 9, 26};
        glyph_stroke_even(glyph[RestEighth], c, 4, 3.4);
        glyph_ellipse(glyph[RestEighth], 6, -9, 5, 5, 0, false);
    }
    {
        const double bar1[] = {4.8, -31, 7.2, -32, 7.2, 29, 4.8, 30};
        const double bar2[] = {14.8, -30, 17.2, -31, 17.2, 30, 14.8, 31};
        const double up[] = {0, -4.5, 22, -12, 22, -5.5, 0, 2};
        const double low[] = {0, 13.5, 22, 6, 22, 12.5, 0, 20};
        glyph_polygon(glyph[Sharp], bar1, 4);
        glyph_polygon(glyph[Sharp], bar2, 4);
        glyph_polygon(glyph[Sharp], up, 4);
        glyph_polygon(glyph[Sharp], low, 4);
    }
    {
        const double bar[] = {0, -45, 2.8, -45, 2.8, 17, 0, 17};
        const double bowl[] = {2, 13, 11, 6, 17, -3, 12, -12, 2, -7};
        glyph_polygon(glyph[Flat], bar, 4);
        glyph_stroke_even(glyph[Flat], bowl, 5, 3.6);
    }
    glyph_ellipse(glyph[Dot], 5, 0, 5, 5, 0, false);
    {
        const double c[] = {1, 0, 4, 13, 19, 29, 26, 49, 21, 76};
        const double w[] = {6, 6, 5, 4, 1.6};
        glyph_stroke(glyph[Hook], c, w, 5);
    }
    {
        const double c[] = {21, 62, 31, 67, 42, 59, 40, 40, 36, -40, 33, -98, 44, -111,
                            49, -96, 32, -62, 8, -30, 7, 2, 15, 30, 40, 35, 58, 20,
                            55, 0, 37, -9, 21, 4, 28, 21};
        const double w[] = {4, 4.5, 4.5, 4.5, 4.5, 4.5, 5, 5.5, 6, 6.5, 6.5, 6.5, 6, 6, 5.5, 5, 4.5, 3.5};
        glyph_stroke(glyph[ClefTreble], c, w, 18);
    }
    {
        const double c[] = {5, -3, 7, -15, 23, -23, 41, -13, 39, 12, 19, 40, 1, 58};
        const double w[] = {5, 5.5, 6, 7.5, 7.5, 6, 3};
        glyph_stroke(glyph[ClefBass], c, w, 7);
        glyph_ellipse(glyph[ClefBass], 7, -4, 6, 6, 0, false);
        glyph_ellipse(glyph[ClefBass], 52, -12, 3.6, 3.6, 0, false);
        glyph_ellipse(glyph[ClefBass], 52, 10, 3.6, 3.6, 0, false);
    }
    {
        const double c[] = {3, -18, 13, -25, 28, -22, 29, -9, 15, -2, 31, 6, 31, 19, 15, 25, 3, 18};
        glyph_stroke_even(glyph[Digit], c, 9, 5.2);
    }
    {
        const double c[] = {0, -11.7, 36.1, -1.5, 36.1, 1.5, 0, 11.7, 0, 8.1, 26.5, 0, 0, -8.1};
        glyph_polygon(glyph[Accent], c, 7);
    }
}

// ---------------------------------------------------------------- pages

constexpr double glyph_scale = 0.87874;
constexpr double space = 25.0 * glyph_scale;  // staff space on the page
constexpr double sheet_width = 2977.23;
constexpr double a4_height = 4208.47;
constexpr double sheet_right = 2763.78;
constexpr double first_top = 560.0;

constexpr const char *colour_text[] = {"#ff0000", "#0000FF", "#00aa00", "#fc0107", "#FF8000"};
constexpr int colour_choices = 5;

struct Gen {
    const PageOptions *opt = nullptr;
    Out out;
    Glyph glyph[base_count];
    // Base outline texts (variant 0) for quick reuse.
    char *base_text[base_count] = {};
    std::size_t base_len[base_count] = {};
    // The pool of distinct outlines: per base a range of variants.
    std::uint64_t pool_count[base_count] = {};
    std::uint64_t pool_used[base_count] = {};
    std::uint64_t pool_step[base_count] = {};
    std::uint64_t rng = 0;
    std::uint64_t records = 0;
    std::uint64_t run_bytes = 0;  // element run, background excluded
    std::uint64_t byte_target = 0;
    std::uint64_t shareable = 0;
    std::uint64_t systems = 0;
    bool done = false;
    double page_height = a4_height;
    double page_width = sheet_width;
    std::uint64_t columns = 1;  // sheets side by side
    std::uint64_t rows = 1;
    std::uint64_t line_start = 0;
    bool counting_background = false;
    int staves = 2;
    int key_count = 2;
    bool key_flats = false;
    int stem_style = 0;  // 0: fill="none" and bevel joins; 1: caps round, no fill
};

inline std::uint64_t next_random(Gen &g) {
    std::uint64_t z = (g.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
inline double uniform(Gen &g) { return static_cast<double>(next_random(g) >> 11) * (1.0 / 9007199254740992.0); }
inline bool chance(Gen &g, double p) { return uniform(g) < p; }
inline int pick(Gen &g, int n) { return static_cast<int>(next_random(g) % static_cast<std::uint64_t>(n)); }

std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void setup_pool(Gen &g) {
    const std::uint64_t k = g.opt->distinct;
    for (int b = 0; b < base_count; ++b) g.pool_count[b] = 0;
    if (k < static_cast<std::uint64_t>(base_count)) {
        for (std::uint64_t b = 0; b < k; ++b) g.pool_count[b] = 1;
    } else {
        double total = 0;
        for (double w : base_weight) total += w;
        std::uint64_t spare = k - base_count, given = 0;
        for (int b = 0; b < base_count; ++b) {
            std::uint64_t extra = static_cast<std::uint64_t>(static_cast<double>(spare) * base_weight[b] / total);
            g.pool_count[b] = 1 + extra;
            given += extra;
        }
        g.pool_count[HeadBlack] += spare - given;
    }
    // Variants are taken in a scattered order, so that repeats of one
    // outline lie far apart once the pool is used up.
    for (int b = 0; b < base_count; ++b) {
        std::uint64_t step = 1000003;
        while (g.pool_count[b] > 1 && gcd(step, g.pool_count[b]) != 1) step += 2;
        g.pool_step[b] = step;
        g.pool_used[b] = 0;
    }
}

// Writes the d text of outline `variant` of base `b`: the base outline moved
// by a small offset that the variant number fixes.
void put_outline(Gen &g, int b, std::uint64_t variant) {
    if (variant == 0 && g.base_text[b] != nullptr) {
        put(g.out, g.base_text[b], g.base_len[b]);
        return;
    }
    const Glyph &gl = g.glyph[b];
    const double du = static_cast<double>(variant % 1000) * 0.001;
    const double dv = static_cast<double>(variant / 1000) * 0.001;
    int c = 0;
    for (int i = 0; i < gl.op_count; ++i) {
        if (i > 0) put_char(g.out, ' ');
        put_char(g.out, gl.op[i]);
        int pairs = gl.op[i] == 'C' ? 3 : 1;
        for (int p = 0; p < pairs; ++p) {
            if (p > 0) put_char(g.out, ' ');
            put_num(g.out, gl.xy[c] + du);
            put_char(g.out, ',');
            put_num(g.out, gl.xy[c + 1] + dv);
            c += 2;
        }
    }
}

bool prepare_base_texts(Gen &g) {
    Out saved = g.out;
    bool ok = true;
    for (int b = 0; b < base_count && ok; ++b) {
        Out keep;
        keep.keep = true;
        if (!out_init(keep, 4096)) return false;
        g.out = keep;
        put_outline(g, b, 0);
        ok = !g.out.failed;
        g.base_text[b] = g.out.buf;
        g.base_len[b] = g.out.len;
    }
    g.out = saved;
    return ok;
}

bool has_base(const Gen &g, int b) { return g.pool_count[b] > 0; }

std::uint64_t take_variant(Gen &g, int b) {
    std::uint64_t n = g.pool_count[b];
    std::uint64_t i = g.pool_used[b]++ % n;
    if (n == 1) return 0;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(i) * g.pool_step[b]) % n);
}

void put_eol(Gen &g) {
    if (g.opt->crlf) put(g.out, "\r\n", 2);
    else put_char(g.out, '\n');
}

// Starts an element line; false once the page is full.
bool begin(Gen &g, const char *head) {
    if (g.done) return false;
    g.line_start = out_position(g.out);
    put(g.out, head);
    return true;
}

void end(Gen &g) {
    put(g.out, "\"/>", 3);
    put_eol(g);
    ++g.records;
    if (!g.counting_background) g.run_bytes += out_position(g.out) - g.line_start;
    if (g.out.failed) g.done = true;
    if (g.opt->bytes > 0) {
        if (g.run_bytes >= g.byte_target) g.done = true;
    } else if (g.records >= g.opt->records) {
        g.done = true;
    }
}

void attr(Gen &g, const char *name, const char *value) {
    put_char(g.out, ' ');
    put(g.out, name);
    put(g.out, "=\"", 2);
    put(g.out, value);
    put_char(g.out, '"');
}

void put_point(Gen &g, double x, double y) {
    put_num(g.out, x);
    put_char(g.out, ',');
    put_num(g.out, y);
}

// Style of a black polyline; with --missing some attributes are left out.
struct LineStyle {
    const char *cls;
    const char *stroke;
    const char *width;
    const char *cap;
    const char *join;
    const char *dasharray;
    const char *miter;
    bool fill_none;
    bool black;
};

void polyline(Gen &g, const LineStyle &s, const double *pts, int n) {
    if (!begin(g, "<polyline class=\"")) return;
    put(g.out, s.cls);
    put_char(g.out, '"');
    bool keep_fill = true, keep_stroke = true, keep_width = true;
    if (g.opt->missing && s.black) {
        keep_fill = !chance(g, 0.05);
        keep_stroke = !chance(g, 0.02);
        keep_width = !chance(g, 0.05);
    }
    if (s.fill_none && keep_fill) attr(g, "fill", "none");
    if (keep_stroke) attr(g, "stroke", s.stroke);
    if (s.dasharray != nullptr) {
        attr(g, "stroke-dasharray", s.dasharray);
        attr(g, "stroke-dashoffset", "0");
    }
    if (keep_width) attr(g, "stroke-width", s.width);
    if (s.cap != nullptr) attr(g, "stroke-linecap", s.cap);
    if (s.join != nullptr) attr(g, "stroke-linejoin", s.join);
    if (s.miter != nullptr) attr(g, "stroke-miterlimit", s.miter);
    put(g.out, " points=\"");
    for (int i = 0; i < n; ++i) {
        if (i > 0) put_char(g.out, ' ');
        put_point(g, pts[2 * i], pts[2 * i + 1]);
    }
    end(g);
}

void line2(Gen &g, const LineStyle &s, double x0, double y0, double x1, double y1) {
    const double p[4] = {x0, y0, x1, y1};
    polyline(g, s, p, 2);
}

// A glyph placed with a transform; `fill` null leaves the fill attribute out.
void glyph_use(Gen &g, const char *cls, int b, double x, double y, const char *fill,
               bool shareable_class = true) {
    if (!has_base(g, b)) return;
    if (!begin(g, "<path class=\"")) return;
    put(g.out, cls);
    put_char(g.out, '"');
    if (fill != nullptr) attr(g, "fill", fill);
    put(g.out, " transform=\"matrix(");
    put_num(g.out, glyph_scale);
    put(g.out, ",0,0,");
    put_num(g.out, glyph_scale);
    put_char(g.out, ',');
    put_point(g, x, y);
    put(g.out, ")\" d=\"");
    put_outline(g, b, take_variant(g, b));
    if (shareable_class) ++g.shareable;
    end(g);
}

const char *black_fill(Gen &g) {
    // Most black glyphs carry no fill (black by default); some say so.
    return chance(g, 0.15) ? "#000000" : nullptr;
}

LineStyle stem_style(Gen &g, const char *colour) {
    bool black = std::strcmp(colour, "#000000") == 0;
    LineStyle s{"Stem", colour, "2.42", nullptr, "bevel", nullptr, nullptr, true, black};
    if (g.stem_style == 1 || chance(g, 0.08)) {
        s.fill_none = false;
        s.cap = "round";
        s.join = chance(g, 0.5) ? "round" : "bevel";
    } else if (chance(g, 0.1)) {
        s.cap = "butt";
    }
    if (g.opt->dashes && black && chance(g, 0.04)) s.miter = "2";
    return s;
}

void beam(Gen &g, double x0, double y0, double x1, double y1, double thick, const char *fill) {
    if (!begin(g, "<path class=\"Beam\"")) return;
    if (fill != nullptr) attr(g, "fill", fill);
    attr(g, "fill-rule", "evenodd");
    put(g.out, " d=\"M");
    put_point(g, x0, y0);
    put(g.out, " L");
    put_point(g, x1, y1);
    put(g.out, " L");
    put_point(g, x1, y1 + thick);
    put(g.out, " L");
    put_point(g, x0, y0 + thick);
    put(g.out, " L");
    put_point(g, x0, y0);
    put_char(g.out, ' ');
    end(g);
}

// A slur or tie: a crescent between two points, bulging by `bend`.
void arc(Gen &g, const char *cls, double x0, double y0, double x1, double y1, double bend) {
    if (!begin(g, "<path class=\"")) return;
    put(g.out, cls);
    put_char(g.out, '"');
    bool keep_stroke = !(g.opt->missing && chance(g, 0.05));
    bool keep_width = !(g.opt->missing && chance(g, 0.05));
    if (keep_stroke) attr(g, "stroke", "#000000");
    if (keep_width) attr(g, "stroke-width", "1.54");
    attr(g, "stroke-linecap", "round");
    attr(g, "stroke-linejoin", "round");
    attr(g, "fill-rule", "evenodd");
    double dx = (x1 - x0) / 4;
    put(g.out, " d=\"M");
    put_point(g, x0, y0);
    put(g.out, " C");
    put_point(g, x0 + dx, y0 + bend);
    put_char(g.out, ' ');
    put_point(g, x1 - dx, y1 + bend);
    put_char(g.out, ' ');
    put_point(g, x1, y1);
    put(g.out, " C");
    put_point(g, x1 - dx, y1 + bend * 1.35);
    put_char(g.out, ' ');
    put_point(g, x0 + dx, y0 + bend * 1.35);
    put_char(g.out, ' ');
    put_point(g, x0, y0);
    end(g);
}

// A lyric syllable: a few letter-like shapes written with absolute coordinates.
void lyric(Gen &g, double x, double y) {
    if (!begin(g, "<path class=\"Lyrics\" d=\"")) return;
    int letters = 2 + pick(g, 3);
    for (int i = 0; i < letters; ++i) {
        double lx = x + i * 13.0, h = chance(g, 0.3) ? 30.0 : 21.0;
        if (i > 0) put_char(g.out, ' ');
        if (chance(g, 0.5)) {
            put_char(g.out, 'M');
            put_point(g, lx, y);
            put(g.out, " L");
            put_point(g, lx + 2.8, y);
            put(g.out, " L");
            put_point(g, lx + 2.8, y - h);
            put(g.out, " L");
            put_point(g, lx + 9.4, y - h);
            put(g.out, " L");
            put_point(g, lx + 9.4, y - h + 2.8);
            put(g.out, " L");
            put_point(g, lx, y - h + 2.8);
            put(g.out, " L");
            put_point(g, lx, y);
        } else {
            double cx = lx + 5.5, cy = y - 10.5;
            put_char(g.out, 'M');
            put_point(g, cx - 5.5, cy);
            put(g.out, " C");
            put_point(g, cx - 5.5, cy - 6.4);
            put_char(g.out, ' ');
            put_point(g, cx + 5.5, cy - 6.4);
            put_char(g.out, ' ');
            put_point(g, cx + 5.5, cy);
            put(g.out, " C");
            put_point(g, cx + 5.5, cy + 6.4);
            put_char(g.out, ' ');
            put_point(g, cx - 5.5, cy + 6.4);
            put_char(g.out, ' ');
            put_point(g, cx - 5.5, cy);
        }
    }
    end(g);
}

void triangle(Gen &g, double x, double y) {
    if (!begin(g, "<path class=\"")) return;
    put(g.out, chance(g, 0.5) ? "StaffText" : "Text");
    put_char(g.out, '"');
    attr(g, "fill", "none");
    attr(g, "stroke", "#000000");
    if (!(g.opt->missing && chance(g, 0.1))) attr(g, "stroke-width", "1.8");
    attr(g, "stroke-linejoin", "miter");
    if (g.opt->dashes) attr(g, "stroke-miterlimit", "2");
    put(g.out, " d=\"M");
    put_point(g, x, y);
    put(g.out, " L");
    put_point(g, x + 40, y);
    put(g.out, " L");
    put_point(g, x + 20, y - 30);
    put(g.out, " L");
    put_point(g, x, y);
    end(g);
}

// One column of one staff.
struct Slot {
    double x = 0;         // left edge of the column
    double width = 0;
    int colour = -1;      // colour index of a coloured column, else -1
    bool measure_end = false;
    bool beam_next = false;  // beamed with the next column
};

struct NoteDraw {
    bool present = false;
    bool stem_up = false;
    double head_x = 0, head_y = 0;
    double stem_x = 0, stem_end = 0;
    bool eighth = false;
};

constexpr int max_slots = 64;

// Ledger lines from each end of a note's span (in half spaces above the
// staff's bottom line) out to the staff, and its stem.
void ledgers_and_stem(Gen &g, NoteDraw &nd, double bottom, bool dashed, int low, int high) {
    const LineStyle ledger{"LedgerLine", "#000000", "3.51", nullptr, "bevel", nullptr, dashed ? "2" : nullptr, true, true};
    for (int l = -2; l >= low; l -= 2)
        line2(g, ledger, nd.head_x - 7, bottom - l * space / 2, nd.head_x + 36, bottom - l * space / 2);
    for (int l = 10; l <= high; l += 2)
        line2(g, ledger, nd.head_x - 7, bottom - l * space / 2, nd.head_x + 36, bottom - l * space / 2);
    const double head_w = 32.5 * glyph_scale;
    double from;
    if (nd.stem_up) {
        nd.stem_x = nd.head_x + head_w - 1.2;
        from = nd.head_y - 2;
        nd.stem_end = bottom - high * space / 2 - 3.5 * space;
    } else {
        nd.stem_x = nd.head_x + 1.2;
        from = bottom - high * space / 2 + 2;
        nd.stem_end = nd.head_y + 3.5 * space;
    }
    line2(g, stem_style(g, "#000000"), nd.stem_x, from, nd.stem_x, nd.stem_end);
}

// An accidental before a black note at `p` half spaces and a dot after it,
// each now and then.
void accidental_and_dot(Gen &g, const Slot &s, const NoteDraw &nd, int p) {
    if (chance(g, 0.15)) {
        int b = chance(g, 0.5) ? Sharp : Flat;
        glyph_use(g, "Accidental", b, s.x + 4, nd.head_y, nullptr);
    }
    if (chance(g, 0.1)) {
        double dy = (p % 2 == 0) ? -space / 2 : 0;
        glyph_use(g, "NoteDot", Dot, nd.head_x + 32.5 * glyph_scale + 5, nd.head_y + dy, nullptr);
    }
}

// What else may stand by a black note: an accent, and on some pages a
// shape, lyrics and fingering.
void note_extras(Gen &g, const Slot &s, const NoteDraw &nd, double top, bool last_staff) {
    const double bottom = top + 4 * space;
    if (chance(g, 0.12)) {
        double ay = nd.stem_up ? nd.head_y + 1.6 * space : nd.head_y - 1.6 * space;
        glyph_use(g, "Articulation", Accent, nd.head_x, ay, nullptr);
    }
    if (g.opt->fill_none && chance(g, 0.06)) triangle(g, s.x + 25, top - 5 * space);
    if (g.opt->unclassed) {
        if (last_staff && chance(g, 0.6)) lyric(g, s.x + 22, bottom + 4 * space);
        if (chance(g, 0.04))
            glyph_use(g, "Fingering", Digit, nd.head_x + 5, nd.stem_up ? bottom + 2 * space : top - 1.5 * space,
                      nullptr, false);
    }
}

// Black note or rest of one column; returns the note drawn for beaming.
NoteDraw black_slot(Gen &g, const Slot &s, double top, bool beamed_left, bool beamed_right,
                    bool last_staff, bool left_stem_up) {
    NoteDraw nd;
    const double bottom = top + 4 * space;
    // Drawn first whether or not the column holds a note, so that every page
    // of a seed stays the same.
    const bool dashed_ledgers = g.opt->dashes && chance(g, 0.1);
    if (!beamed_left && !beamed_right && chance(g, 0.15)) {
        int b = chance(g, 0.5) ? RestQuarter : RestEighth;
        if (!has_base(g, b)) b = RestQuarter;
        glyph_use(g, "Rest", b, s.x + 35, bottom - 2 * space, black_fill(g));
        return nd;
    }
    int p = -3 + pick(g, 15);  // half spaces above the bottom line
    nd.present = true;
    nd.stem_up = beamed_left ? left_stem_up : p < 4;
    nd.head_x = s.x + 30;
    nd.head_y = bottom - p * space / 2;
    bool half = !beamed_left && !beamed_right && chance(g, 0.2) && has_base(g, HeadHalf);
    int head = half ? HeadHalf : HeadBlack;
    glyph_use(g, "Note", head, nd.head_x, nd.head_y, black_fill(g));
    bool chord = chance(g, 0.2);
    int p2 = p + (chance(g, 0.5) ? 2 : 4);
    if (chord) glyph_use(g, "Note", head, nd.head_x, bottom - p2 * space / 2, black_fill(g));
    ledgers_and_stem(g, nd, bottom, dashed_ledgers, p, chord ? p2 : p);
    accidental_and_dot(g, s, nd, p);
    nd.eighth = !half && (beamed_left || beamed_right || chance(g, 0.4));
    if (nd.eighth && !beamed_left && !beamed_right) glyph_use(g, "Hook", Hook, nd.stem_x, nd.stem_end, nullptr);
    note_extras(g, s, nd, top, last_staff);
    return nd;
}

// Coloured note of one column of one staff: above the staff, stem up.
NoteDraw coloured_slot(Gen &g, const Slot &s, double top) {
    NoteDraw nd;
    const char *colour = colour_text[s.colour];
    nd.present = true;
    nd.stem_up = true;
    nd.head_x = s.x + 30;
    nd.head_y = top - 2.5 * space;
    glyph_use(g, "Note", HeadBlack, nd.head_x, nd.head_y, colour);
    nd.stem_x = nd.head_x + 32.5 * glyph_scale - 1.2;
    nd.stem_end = top - 5.5 * space;
    LineStyle st = stem_style(g, colour);
    line2(g, st, nd.stem_x, nd.head_y - 2, nd.stem_x, nd.stem_end);
    return nd;
}

void staff_start(Gen &g, double left, double top, int staff, bool first_system) {
    const double bottom = top + 4 * space;
    if (staff == 0) glyph_use(g, "Clef", ClefTreble, left + 15, bottom - space, nullptr);
    else glyph_use(g, "Clef", has_base(g, ClefBass) ? ClefBass : ClefTreble, left + 15, top + space, nullptr);
    static constexpr int sharp_steps[] = {8, 5, 9, 6, 3, 7};
    static constexpr int flat_steps[] = {4, 7, 3, 6, 2, 5};
    for (int i = 0; i < g.key_count; ++i) {
        int step = g.key_flats ? flat_steps[i] : sharp_steps[i];
        glyph_use(g, "KeySig", g.key_flats ? Flat : Sharp, left + 90 + i * 22, bottom - step * space / 2,
                  nullptr);
    }
    if (first_system) {
        double x = left + 100 + g.key_count * 22;
        glyph_use(g, "TimeSig", Digit, x, top + space, nullptr);
        glyph_use(g, "TimeSig", Digit, x, top + 3 * space, nullptr);
    }
}

std::uint64_t systems_per_sheet(const Gen &g) {
    const double system_height = (g.staves * 11 + 6) * space;
    std::uint64_t n = static_cast<std::uint64_t>((a4_height - first_top - 300) / system_height);
    return n > 0 ? n : 1;
}

// Where one system stands: its left and right edges and its top line.
struct SystemPlace {
    double left, right_edge, top;
};

SystemPlace system_place(const Gen &g, std::uint64_t index) {
    const double staff_step = 11 * space;
    const double system_height = g.staves * staff_step + 6 * space;
    // Systems fill A4 sheets; a larger page is a grid of sheets, filled
    // row by row, so coordinates stay within six significant digits.
    const std::uint64_t per_sheet = systems_per_sheet(g);
    const std::uint64_t sheet = index / per_sheet;
    const double ox = static_cast<double>(sheet % g.columns) * sheet_width;
    const double oy = static_cast<double>(sheet / g.columns) * a4_height;
    return {ox + (index == 0 ? 355.845 : 290.0), ox + sheet_right,
            oy + first_top + static_cast<double>(index % per_sheet) * system_height};
}

// The columns of a system (measures of four), which of them are coloured
// and which are beamed with the next. Gives their count.
int lay_out_slots(Gen &g, double x0, double right_edge, Slot *slot) {
    int count = static_cast<int>((right_edge - x0) / 92.0);
    count -= count % 4;
    if (count < 4) count = 4;
    if (count > max_slots) count = max_slots;
    double w = (right_edge - x0) / count;
    for (int i = 0; i < count; ++i) {
        slot[i].x = x0 + i * w;
        slot[i].width = w;
        slot[i].measure_end = (i % 4) == 3;
    }
    for (int i = 0; i < count; ++i) {
        if (g.opt->colours && slot[i].colour < 0 && chance(g, 0.12)) {
            slot[i].colour = pick(g, colour_choices);
            if (!slot[i].measure_end && chance(g, 0.5)) {
                slot[i + 1].colour = slot[i].colour;
                slot[i].beam_next = true;
            }
        }
    }
    for (int i = 0; i + 1 < count; ++i)
        if (slot[i].colour < 0 && slot[i + 1].colour < 0 && !slot[i].measure_end &&
            !(i > 0 && slot[i - 1].beam_next && slot[i - 1].colour < 0) && chance(g, 0.4))
            slot[i].beam_next = true;
    return count;
}

// Bar lines through the whole system, at its start and after each measure.
void bar_lines(Gen &g, const SystemPlace &at, const Slot *slot, int count) {
    const double staff_step = 11 * space;
    const double sys_bottom = at.top + (g.staves - 1) * staff_step + 4 * space;
    LineStyle bar{"BarLine", "#000000", "3.95", nullptr, "bevel", nullptr, nullptr, true, true};
    line2(g, bar, at.left, at.top, at.left, sys_bottom);
    for (int i = 0; i < count; ++i) {
        if (!slot[i].measure_end) continue;
        bar.dasharray = g.opt->dashes && chance(g, 0.15) ? "9.6378,4.8189" : nullptr;
        double x = i == count - 1 ? at.right_edge - 2 : slot[i].x + slot[i].width;
        line2(g, bar, x, at.top, x, sys_bottom);
    }
}

// What joins a black note to the one before it: a beam (both stems point
// the way the first's does) and now and then a slur; or, on pages with
// unclassed elements, now and then a tie.
void join_black(Gen &g, const NoteDraw &prev, const NoteDraw &nd, bool beamed_left, const Slot &before) {
    if (beamed_left && prev.present && nd.present) {
        double thick = 0.5 * space;
        double y0 = prev.stem_end, y1 = nd.stem_end;
        beam(g, prev.stem_x - 1.2, prev.stem_up ? y0 : y0 - thick, nd.stem_x + 1.2, prev.stem_up ? y1 : y1 - thick,
             thick, nullptr);
        if (chance(g, 0.25)) {
            bool below = prev.stem_up;
            double y = below ? std::fmax(prev.head_y, nd.head_y) + 18 : std::fmin(prev.head_y, nd.head_y) - 18;
            arc(g, "SlurSegment", prev.head_x + 14, y, nd.head_x + 14, y, below ? 14 : -14);
        }
    } else if (g.opt->unclassed && prev.present && nd.present && before.colour < 0 && !before.measure_end &&
               chance(g, 0.08)) {
        double y = prev.head_y + (prev.stem_up ? 16 : -16);
        arc(g, "TieSegment", prev.head_x + 30, y, nd.head_x, y, prev.stem_up ? 10 : -10);
    }
}

// The notes of one staff of a system, column by column.
void staff_notes(Gen &g, const Slot *slot, int count, double top, int st) {
    NoteDraw prev;
    for (int i = 0; i < count && !g.done; ++i) {
        const Slot &s = slot[i];
        bool beamed_left = i > 0 && slot[i - 1].beam_next;
        NoteDraw nd;
        if (s.colour >= 0) {
            if (beamed_left || s.beam_next || chance(g, 0.7)) nd = coloured_slot(g, s, top);
            if (beamed_left && prev.present && nd.present)
                beam(g, prev.stem_x - 1.2, prev.stem_end, nd.stem_x + 1.2, nd.stem_end, 0.5 * space,
                     colour_text[s.colour]);
        } else {
            nd = black_slot(g, s, top, beamed_left, s.beam_next, st == g.staves - 1, prev.stem_up);
            if (i > 0) join_black(g, prev, nd, beamed_left, slot[i - 1]);
        }
        prev = nd;
    }
}

void system_(Gen &g, std::uint64_t index) {
    const bool first = index == 0;
    const double staff_step = 11 * space;
    const SystemPlace at = system_place(g, index);
    const LineStyle staff_line{"StaffLines", "#000000", "2.42", nullptr, "bevel", nullptr, nullptr, true, true};

    if (g.done) return;
    ++g.systems;
    for (int st = 0; st < g.staves; ++st)
        for (int l = 0; l < 5; ++l) {
            double y = at.top + st * staff_step + l * space;
            line2(g, staff_line, at.left, y, at.right_edge, y);
        }
    Slot slot[max_slots];
    const int count = lay_out_slots(g, at.left + 110 + g.key_count * 22 + (first ? 60 : 0), at.right_edge, slot);
    bar_lines(g, at, slot, count);
    for (int st = 0; st < g.staves && !g.done; ++st) {
        const double top = at.top + st * staff_step;
        staff_start(g, at.left, top, st, first);
        staff_notes(g, slot, count, top, st);
    }
}

void write_header(Gen &g) {
    Out &o = g.out;
    put(o, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
    put_eol(g);
    put(o, "<svg width=\"");
    put_num(o, g.page_width);
    put(o, "px\" height=\"");
    put_num(o, g.page_height);
    put(o, "px\" viewBox=\"0 0 ");
    put_num(o, g.page_width);
    put_char(o, ' ');
    put_num(o, g.page_height);
    put_char(o, '"');
    put_eol(g);
    put(o, " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.2\" baseProfile=\"tiny\">");
    put_eol(g);
    put(o, "<title>Preludio (seme ");
    put_uint(o, g.opt->seed);
    put(o, ")</title>");
    put_eol(g);
    put(o, "<desc>Pagina generata da sintesi-make-page</desc>");
    put_eol(g);
}

void write_background(Gen &g) {
    if (!g.opt->background) return;
    g.counting_background = true;
    if (begin(g, "<path class=\"\" fill=\"#ffffff\" fill-rule=\"evenodd\" d=\"M0,0 L")) {
        put_point(g, g.page_width, 0);
        put(g.out, " L");
        put_point(g, g.page_width, g.page_height);
        put(g.out, " L");
        put_point(g, 0, g.page_height);
        put(g.out, " L0,0 ");
        end(g);
    }
    g.counting_background = false;
}

// One pass over the page; with a null file and no keeping, only counts.
void run_pass(Gen &g) {
    g.rng = g.opt->seed * 0x2545F4914F6CDD1Dull + 0x1234567ull;
    g.records = 0;
    g.run_bytes = 0;
    g.shareable = 0;
    g.systems = 0;
    g.done = g.opt->bytes == 0 && g.opt->records == 0;
    setup_pool(g);
    g.staves = 1 + static_cast<int>(next_random(g) % 3);
    if (g.staves == 1 && chance(g, 0.6)) g.staves = 2;
    g.key_count = pick(g, 4);
    g.key_flats = chance(g, 0.5);
    g.stem_style = chance(g, 0.3) ? 1 : 0;
    // Sheets side by side: about as many columns as rows of sheets for the
    // expected number of systems (about 170 lines or 45 kB each).
    double expected = g.opt->bytes > 0 ? static_cast<double>(g.opt->bytes) / 45000.0
                                       : static_cast<double>(g.opt->records) / 170.0;
    double sheets = expected / static_cast<double>(systems_per_sheet(g));
    g.columns = sheets > 2 ? static_cast<std::uint64_t>(std::ceil(std::sqrt(sheets * a4_height / sheet_width))) : 1;
    g.page_width = static_cast<double>(g.columns) * sheet_width;
    write_header(g);
    write_background(g);
    for (std::uint64_t s = 0; !g.done; ++s) system_(g, s);
    put(g.out, "</svg>");
    put_eol(g);
}

int generate(const PageOptions &options, Out &out, PageStats *stats) {
    Gen *g = static_cast<Gen *>(std::calloc(1, sizeof(Gen)));
    if (g == nullptr) return 0;
    *g = Gen();
    g->opt = &options;
    build_glyphs(g->glyph);
    // Page size in --bytes mode counts the element run without the
    // background; the header is a few hundred bytes.
    g->byte_target = options.bytes > 400 ? options.bytes - 400 : 1;
    int ok = 0;
    if (prepare_base_texts(*g)) {
        // Counting pass: how many systems, hence how tall the page is.
        Out counter;
        if (out_init(counter, flush_size + 65536)) {
            g->out = counter;
            run_pass(*g);
            std::free(g->out.buf);
            std::uint64_t sheets = (g->systems + systems_per_sheet(*g) - 1) / systems_per_sheet(*g);
            g->rows = sheets > g->columns ? (sheets + g->columns - 1) / g->columns : 1;
            g->page_height = static_cast<double>(g->rows) * a4_height;
            g->out = out;
            run_pass(*g);
            out_flush(g->out);
            out = g->out;
            ok = out.failed ? 0 : 1;
            if (stats != nullptr) {
                stats->bytes = out.keep ? out.len : out.total;
                stats->records = g->records;
                stats->shareable = g->shareable;
            }
        }
    }
    for (int b = 0; b < base_count; ++b) std::free(g->base_text[b]);
    std::free(g);
    return ok;
}

}  // namespace

int generate_page(const PageOptions &options, std::FILE *file, PageStats *stats) {
    Out out;
    out.file = file;
    if (!out_init(out, flush_size + 65536)) return 0;
    int ok = generate(options, out, stats);
    std::free(out.buf);
    if (ok && std::fflush(file) != 0) ok = 0;
    return ok;
}

int generate_page_in_memory(const PageOptions &options, char **data, std::size_t *size, PageStats *stats) {
    *data = nullptr;
    *size = 0;
    Out out;
    out.keep = true;
    std::size_t initial = options.bytes > 0 ? static_cast<std::size_t>(options.bytes) + 65536 : flush_size;
    if (!out_init(out, initial)) return 0;
    int ok = generate(options, out, stats);
    if (ok) {
        put_char(out, '\0');
        ok = out.failed ? 0 : 1;
    }
    if (!ok) {
        std::free(out.buf);
        return 0;
    }
    *data = out.buf;
    *size = out.len - 1;
    return 1;
}

// `count` different outlines of 24 bytes with one hash: the first word
// fixed, the second a count (its lowest digit first, so that each step
// changes the whole product of the round), the third chosen so that the
// state after it is the same for all (each round of the hash can be
// undone), where it is printable.
std::vector<std::string> outlines_with_one_hash(std::size_t count) {
    auto round = [](std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        return h ^ (h >> 32);
    };
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ 24;
    for (std::uint64_t lane : {0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull}) h = round(h, lane);
    std::uint64_t first;
    std::memcpy(&first, "M0,0 L1,", 8);
    h = round(h, first);
    std::vector<std::string> found;
    for (std::uint64_t n = 0; found.size() < count; ++n) {
        char text[25] = "M0,0 L1,";
        for (int k = 0; k < 8; ++k) text[8 + k] = "0123456789abcdef"[(n >> (4 * k)) & 15];
        std::uint64_t second, third;
        std::memcpy(&second, text + 8, 8);
        third = round(h, second) ^ 0x4141414141414141ull;
        std::memcpy(text + 16, &third, 8);
        bool printable = true;
        for (int k = 16; k < 24; ++k) printable = printable && text[k] >= ' ' && text[k] < 0x7f && !std::strchr("\"<>&'", text[k]);
        if (printable) found.emplace_back(text, 24);
    }
    return found;
}

}  // namespace sintesi
