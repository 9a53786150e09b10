#include "acquire/source_lines.h"

#include <cstring>

namespace sintesi {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char *skip_blanks(const char *s) {
    while (is_blank(*s)) ++s;
    return s;
}

bool is_tag_name_char(char c) {
    return c && !is_blank(c) && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '<';
}

// The end of a start tag's attributes: the '>' outside quotes, or null when
// the tag goes on past the end of the text.
const char *tag_end(const char *s) {
    char quote = 0;
    for (; *s; ++s) {
        if (quote) {
            if (*s == quote) quote = 0;
        } else if (*s == '"' || *s == '\'') {
            quote = *s;
        } else if (*s == '>') {
            return s;
        }
    }
    return nullptr;
}

struct Name {
    const char *text = nullptr;
    std::size_t length = 0;
    bool is(const char *other) const {
        return length == std::strlen(other) && std::memcmp(text, other, length) == 0;
    }
    bool operator==(const Name &o) const { return length == o.length && std::memcmp(text, o.text, length) == 0; }
};

Name read_name(const char *s) {
    Name n{s, 0};
    while (is_tag_name_char(s[n.length])) ++n.length;
    return n;
}

// Lines outside header and run: what is open across lines while they are read.
struct DropState {
    bool in_comment = false;
    Name skipped;  // an open title, desc or metadata element
    std::uint32_t opened_at = 0;  // 1-based line of the open comment or element
};

// Whether one line holds only things that draw nothing.
bool line_draws_nothing(const char *s, std::uint32_t number, DropState &st) {
    for (;;) {
        s = skip_blanks(s);
        if (!*s) return true;
        if (st.in_comment) {
            const char *close = std::strstr(s, "-->");
            if (!close) return true;
            st.in_comment = false;
            s = close + 3;
        } else if (st.skipped.text) {
            const char *close = s;
            while ((close = std::strstr(close, "</")) && !(read_name(close + 2) == st.skipped)) close += 2;
            if (!close) return true;
            const char *end = tag_end(close);
            if (!end) return false;
            st.skipped = Name{};
            s = end + 1;
        } else if (std::strncmp(s, "<!--", 4) == 0) {
            st.in_comment = true;
            st.opened_at = number;
            s += 4;
        } else if (s[0] == '<' && s[1] == '/') {
            Name name = read_name(s + 2);
            const char *after = skip_blanks(s + 2 + name.length);
            if (!name.length || *after != '>') return false;
            s = after + 1;
        } else if (s[0] == '<') {
            Name name = read_name(s + 1);
            if (!name.is("title") && !name.is("desc") && !name.is("metadata")) return false;
            const char *end = tag_end(s);
            if (!end) return false;
            if (end[-1] != '/') {
                st.skipped = name;
                st.opened_at = number;
            }
            s = end + 1;
        } else {
            return false;
        }
    }
}

// The header reaches the copy verbatim, and the copy closes only the svg
// root: any other element left open there, or the root closed, would leave
// the copy malformed.
UnkeptLine header_problem(char *const *line, std::uint32_t count) {
    constexpr int max_depth = 8;
    Name open[max_depth];
    std::uint32_t opened_on[max_depth] = {};
    int depth = 0;
    enum { Text, Comment, Markup, StartTag } mode = Text;
    Name tag;
    std::uint32_t construct_line = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char *s = line[i] ? line[i] : "";
        const std::uint32_t number = i + 1;
        while (*s) {
            if (mode == Comment) {
                const char *close = std::strstr(s, "-->");
                if (!close) break;
                s = close + 3;
                mode = Text;
            } else if (mode == Markup) {
                const char *close = std::strchr(s, '>');
                if (!close) break;
                s = close + 1;
                mode = Text;
            } else if (mode == StartTag) {
                // A start tag may go on over lines, quotes included; the
                // header lines are scanned one at a time, so quotes that
                // span a line end are not expected here.
                const char *end = tag_end(s);
                if (!end) break;
                bool self_closed = end > s && end[-1] == '/';
                if (self_closed && tag.is("svg")) return {number, Refusal::HeaderOpen};
                if (!self_closed) {
                    if (depth == max_depth) return {construct_line, Refusal::HeaderOpen};
                    open[depth] = tag;
                    opened_on[depth++] = construct_line;
                }
                s = end + 1;
                mode = Text;
            } else if (*s != '<') {
                ++s;
            } else if (std::strncmp(s, "<!--", 4) == 0) {
                mode = Comment, construct_line = number, s += 4;
            } else if (s[1] == '?' || s[1] == '!') {
                mode = Markup, construct_line = number, s += 2;
            } else if (s[1] == '/') {
                Name name = read_name(s + 2);
                if (depth == 0 || !(open[depth - 1] == name) || name.is("svg")) return {number, Refusal::HeaderOpen};
                --depth;
                const char *close = std::strchr(s, '>');
                if (!close) return {number, Refusal::HeaderOpen};
                s = close + 1;
            } else {
                tag = read_name(s + 1);
                // A style sheet would select by the classes that the copy
                // moves from the elements to their groups.
                if (!tag.length) return {number, Refusal::HeaderOpen};
                if (tag.is("style")) return {number, Refusal::StyleSheet};
                mode = StartTag, construct_line = number, s += 1 + tag.length;
            }
        }
    }
    if (mode != Text) return {construct_line, Refusal::HeaderOpen};
    if (depth > 1) return {opened_on[1], Refusal::HeaderOpen};
    if (depth == 1 && !open[0].is("svg")) return {opened_on[0], Refusal::HeaderOpen};
    return {};
}

}  // namespace

std::uint32_t header_line_count(std::uint32_t line_count, std::uint32_t run_first, std::uint32_t run_end) {
    std::uint32_t before = run_first == run_end ? line_count : run_first;
    return before < 3 ? before : 3;
}

UnkeptLine first_unkept_line(char *const *line, std::uint32_t line_count, std::uint32_t run_first,
                             std::uint32_t run_end) {
    std::uint32_t header = header_line_count(line_count, run_first, run_end);
    if (UnkeptLine problem = header_problem(line, header); problem.line) return problem;
    // Two stretches can be dropped: between header and run, and after the
    // run. A comment or element still open where a stretch ends would have
    // hidden lines that the copy shows, or is never closed.
    std::uint32_t from[2] = {header, run_end};
    std::uint32_t to[2] = {run_first == run_end ? line_count : run_first, line_count};
    if (run_first == run_end) from[1] = to[1];
    for (int k = 0; k < 2; ++k) {
        DropState st;
        for (std::uint32_t i = from[k]; i < to[k]; ++i)
            if (!line_draws_nothing(line[i] ? line[i] : "", i + 1, st)) return {i + 1, Refusal::LineNotKept};
        if (st.in_comment || st.skipped.text) return {st.opened_at, Refusal::LineNotKept};
    }
    return {};
}

}  // namespace sintesi
