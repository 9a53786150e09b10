// Fuzz target: arbitrary bytes as path data through the shortest exact
// rewrite (the first byte's low bit says whether the path is stroked),
// checking what must hold for any text:
//   - nothing is written beyond the source's length, and a text that is not
//     rewritten is copied as it stands;
//   - a rewritten text reads back, and for a stroked path its segments are
//     the source's, number for number;
//   - rewriting the rewritten text changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compact/path_data.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool same_point(const sintesi::PathPoint &a, const sintesi::PathPoint &b) { return a.x == b.x && a.y == b.y; }

bool same_segment(const sintesi::PathSegment &a, const sintesi::PathSegment &b) {
    using sintesi::SegmentKind;
    if (a.kind != b.kind || !same_point(a.to, b.to)) return false;
    if ((a.kind == SegmentKind::Cubic || a.kind == SegmentKind::Quad) && !same_point(a.c1, b.c1)) return false;
    if (a.kind == SegmentKind::Cubic && !same_point(a.c2, b.c2)) return false;
    return a.kind != SegmentKind::Arc || (a.rx == b.rx && a.ry == b.ry && a.rotation == b.rotation &&
                                          a.large_arc == b.large_arc && a.sweep == b.sweep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    bool stroked = data[0] & 1;
    std::string d(reinterpret_cast<const char *>(data + 1), size - 1);
    sintesi::PathWork work;
    const std::string guard = "########";
    std::string out(d.size() + guard.size(), '#');
    sintesi::PathRewrite r = sintesi::write_shortest_path(d.data(), d.size(), stroked, out.data(), &work);
    if (r.length > d.size() || out.compare(d.size(), guard.size(), guard) != 0) broken("written beyond the source");
    out.resize(r.length);
    if (!r.rewritten) {
        if (out != d) broken("a text kept is not the source");
        return 0;
    }
    std::vector<sintesi::PathSegment> source, copy;
    if (!sintesi::read_path_data(d.data(), d.size(), &source)) broken("a rewritten source does not read");
    if (!sintesi::read_path_data(out.data(), out.size(), &copy)) broken("a rewrite does not read back");
    if (stroked) {
        if (source.size() != copy.size()) broken("a stroked path lost or gained segments");
        for (std::size_t i = 0; i < source.size(); ++i)
            if (!same_segment(source[i], copy[i])) broken("a stroked path's segment changed");
    }
    std::string again;
    sintesi::append_shortest_path(out, stroked, &again, &work);
    if (again != out) broken("a second rewrite changed the text");
    return 0;
}
