#include "acquire/source_lines.h"

#include <cstring>
#include <string_view>

namespace sintesi {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char *skip_blanks(const char *s) {
    while (is_blank(*s)) ++s;
    return s;
}

// A UTF-8 byte order mark may open the text: it is no content.
const char *skip_byte_order_mark(const char *s) { return begins_with(s, "\xEF\xBB\xBF") ? s + 3 : s; }

bool is_tag_name_char(char c) {
    return c && !is_blank(c) && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '<';
}

// The '>' that ends a tag, read from s with the quote `*quote` open (0:
// none), or null where the tag goes on past the line (*quote then says
// which quote is open there).
const char *tag_close(const char *s, char *quote) {
    for (; *s; ++s) {
        if (*quote) {
            if (*s == *quote) *quote = 0;
        } else if (*s == '"' || *s == '\'') {
            *quote = *s;
        } else if (*s == '>') {
            return s;
        }
    }
    return nullptr;
}

// The end of a start tag's attributes: the '>' outside quotes, or null when
// the tag goes on past the end of the text.
const char *tag_end(const char *s) {
    char quote = 0;
    return tag_close(s, &quote);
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

// A style element, with or without a name space prefix ("s:style").
bool names_style(const Name &n) {
    if (n.is("style")) return true;
    return n.length > 6 && std::memcmp(n.text + n.length - 6, ":style", 6) == 0;
}

const char *text_of(char *const *line, std::uint32_t i) { return line[i] ? line[i] : ""; }

// A processing instruction that attaches a style sheet to the page.
bool is_style_sheet_instruction(const char *s) { return begins_with(s, "<?xml-stylesheet"); }

// What ends the markup that opens at `s` ("<!" or "<?"), whose text may hold
// a '>' or a tag that is none: "-->" for a comment, "]]>" for a character
// data section, "?>" for a processing instruction, ">" for a declaration.
// *opening is the length of what opens it.
const char *markup_end(const char *s, std::size_t *opening) {
    const bool comment = begins_with(s, "<!--"), cdata = begins_with(s, "<![CDATA[");
    *opening = comment ? 4 : cdata ? 9 : 2;
    return comment ? "-->" : cdata ? "]]>" : s[1] == '?' ? "?>" : ">";
}

// ---- the lines the copy drops ---------------------------------------------

// What is open across the lines of a stretch while they are read.
struct DropState {
    // What ends the open comment, or the character data section or
    // processing instruction inside the skipped element ("-->", "]]>",
    // "?>"); null when none is open.
    const char *until = nullptr;
    Name skipped;                 // an open title, desc or metadata element
    int skipped_depth = 0;        // elements of the same name open inside it
    // A tag of the skipped content that goes on past its line (NoTag when
    // none does): whether it is a start or an end tag of the skipped
    // element's name, and its open quote (0 outside quotes).
    enum { NoTag, Other, Opens, Closes } tag_role = NoTag;
    char tag_quote = 0;
    std::uint32_t opened_at = 0;  // 1-based line of the open comment or element
    bool last_stretch = false;    // the root's end tag may come in this stretch
    bool root_closed = false;     // ... and has come: only comments may follow
    bool style_sheet = false;     // a style element stood inside the skipped one
    bool kept = false;            // the lines are kept as they stand (the header)
};

// Past the end of what st.until ends, or the end of the line.
const char *skip_until(const char *s, DropState &st) {
    const char *close = std::strstr(s, st.until);
    if (!close) return s + std::strlen(s);
    close += std::strlen(st.until);
    st.until = nullptr;
    return close;
}

const char *holds_style_sheet(DropState &st) {
    st.style_sheet = true;
    return nullptr;
}

// Whether the text [s, end) of a tag, or of the part of it on one line,
// names an id attribute: "id" after a blank or at the start, then a blank,
// "=" or the end, so that one whose "=" or value is on the next line counts.
bool names_id(const char *s, const char *end) {
    for (const char *at = s; at + 1 < end; ++at) {
        const bool starts = at == s || is_blank(at[-1]);
        const char after = at + 2 < end ? at[2] : ' ';
        if (starts && at[0] == 'i' && at[1] == 'd' && (is_blank(after) || after == '=')) return true;
    }
    return false;
}

// The rest of a tag of the skipped content from `s`, on this line: past
// it, *closed set where it ends the skipped element (elements of the same
// name may nest in it); the end of the line where it goes on. Null for a
// dropped element with an id, which a reference finds there (a gradient, a
// clip path): kept header lines lose nothing.
const char *finish_content_tag(const char *s, DropState &st, bool *closed) {
    const char *end = tag_close(s, &st.tag_quote);
    const char *stop = end ? end : s + std::strlen(s);
    if (!st.kept && st.tag_role != DropState::Closes && names_id(s, stop)) return nullptr;
    if (!end) return stop;
    if (st.tag_role == DropState::Opens && !(end > s && end[-1] == '/')) ++st.skipped_depth;
    if (st.tag_role == DropState::Closes && st.skipped_depth-- == 0) {
        st.skipped = Name{};
        st.skipped_depth = 0;
        *closed = true;
    }
    st.tag_role = DropState::NoTag;
    return end + 1;
}

// A tag of the skipped content, from its '<'. Null for a style element
// (st.style_sheet is set), which renderers apply wherever it stands.
const char *skip_content_tag(const char *at, DropState &st, bool *closed) {
    const bool end_tag = at[1] == '/';
    const Name name = read_name(at + (end_tag ? 2 : 1));
    if (!end_tag && names_style(name)) return holds_style_sheet(st);
    st.tag_role = !(name == st.skipped) ? DropState::Other : end_tag ? DropState::Closes : DropState::Opens;
    st.tag_quote = 0;
    return finish_content_tag(at + 1, st, closed);
}

// Through the content of the title, desc or metadata element being skipped,
// construct by construct as XML reads it, so that an end tag or a style
// element written as text (in a comment, a character data section) is no
// tag. Past the element's end tag, past the opening of a comment, a
// character data section or a processing instruction (read on by
// skip_until), past the part of a tag on this line, or the end of the
// line; null where renderers would read the content: a style sheet (a
// style element or instruction), an element with an id.
const char *skip_in_element(const char *s, DropState &st) {
    for (const char *at = s; (at = std::strchr(at, '<'));) {
        if (is_style_sheet_instruction(at)) return holds_style_sheet(st);
        if (at[1] == '!' || at[1] == '?') {
            std::size_t opening;
            st.until = markup_end(at, &opening);
            return at + opening;
        }
        bool closed = false;
        at = skip_content_tag(at, st, &closed);
        if (!at || closed || st.tag_role != DropState::NoTag) return at;
    }
    return s + std::strlen(s);
}

// Past an end tag, which draws nothing; the root's closes only after the
// run, and once.
const char *skip_end_tag(const char *s, DropState &st) {
    Name name = read_name(s + 2);
    const char *after = skip_blanks(s + 2 + name.length);
    if (!name.length || *after != '>') return nullptr;
    if (name.is("svg")) {
        if (!st.last_stretch) return nullptr;
        st.root_closed = true;
    }
    return after + 1;
}

// Past the start tag of a title, desc or metadata element, whose content is
// skipped up to its end tag; null for any other element.
const char *skip_start_tag(const char *s, std::uint32_t number, DropState &st) {
    Name name = read_name(s + 1);
    if (names_style(name)) return holds_style_sheet(st);
    if (!name.is("title") && !name.is("desc") && !name.is("metadata")) return nullptr;
    const char *end = tag_end(s);
    if (end && end[-1] != '/') {
        st.skipped = name;
        st.opened_at = number;
    }
    return end ? end + 1 : nullptr;
}

// One step over a line of a dropped stretch: past the thing that begins at
// `s`, or null when it draws or may draw.
const char *skip_undrawn(const char *s, std::uint32_t number, DropState &st) {
    if (st.until) return skip_until(s, st);
    if (st.tag_role != DropState::NoTag) {
        bool closed = false;
        return finish_content_tag(s, st, &closed);
    }
    if (st.skipped.text) return skip_in_element(s, st);
    if (begins_with(s, "<!--")) {
        st.until = "-->";
        st.opened_at = number;
        return s + 4;
    }
    if (st.root_closed || s[0] != '<') return nullptr;
    return s[1] == '/' ? skip_end_tag(s, st) : skip_start_tag(s, number, st);
}

bool line_draws_nothing(const char *s, std::uint32_t number, DropState &st) {
    while (s && *(s = skip_blanks(s))) s = skip_undrawn(s, number, st);
    return s != nullptr;
}

// A line that the header can keep verbatim: what it opens it also closes,
// and it closes nothing else.
bool keeps_in_header(const char *s) {
    DropState st;
    st.kept = true;
    while (s && *(s = skip_blanks(s)))
        s = !st.until && !st.skipped.text && s[0] == '<' && s[1] == '/' ? nullptr : skip_undrawn(s, 0, st);
    return s && !st.until && !st.skipped.text;
}

// The first line of [from, to) that draws, or that leaves a comment or an
// element open at the stretch's end. `after_root_end`, when given, tells
// whether such a line comes after the root's end tag.
UnkeptLine check_dropped(char *const *line, std::uint32_t from, std::uint32_t to, bool last_stretch,
                         bool *after_root_end = nullptr) {
    DropState st;
    st.last_stretch = last_stretch;
    for (std::uint32_t i = from; i < to; ++i) {
        const char *s = text_of(line, i);
        if (!line_draws_nothing(s, i + 1, st)) {
            const char *t = skip_blanks(s);
            bool sheet = is_style_sheet_instruction(t) || (t[0] == '<' && names_style(read_name(t + 1))) ||
                         st.style_sheet;
            if (after_root_end) *after_root_end = st.root_closed;
            return {i + 1, sheet ? Refusal::StyleSheet : Refusal::LineNotKept};
        }
    }
    if (st.until || st.skipped.text) return {st.opened_at, Refusal::LineNotKept};
    return {};
}

// ---- the header -----------------------------------------------------------

// The header is read construct by construct over its lines: markup before
// the svg start tag, the tag itself, and what follows it on its last line.
struct HeaderState {
    enum { Text, Markup, StartTag } mode = Text;
    Name tag;                          // the start tag being read
    std::uint32_t construct_line = 0;  // where the open comment, markup or tag began
    std::uint32_t root_line = 0;       // line on which the svg start tag began, 0 before
    std::uint32_t svg_end = 0;         // line on which the svg start tag ended
    const char *root_name_end = nullptr;  // just after "<svg" of the root
    const char *root_close = nullptr;     // the '>' of the root's start tag
    static constexpr int max_depth = 8;
    Name open[max_depth];  // elements opened after the svg start tag
    std::uint32_t opened_on[max_depth] = {};
    int depth = 0;
    bool doctype = false;  // the markup being read is a document type
    std::uint32_t sheet_line = 0;  // the first line holding a style sheet instruction
    const char *markup_end = ">";  // what ends the markup being read (markup_end())
    UnkeptLine problem;
};

const char *refuse(HeaderState &h, std::uint32_t line, Refusal why) {
    h.problem = {line, why};
    return nullptr;
}

// The end of a start tag: the svg root's opens the page, any other opens an
// element whose end tag the copy would lose unless it closes itself.
const char *end_start_tag(const char *s, std::uint32_t number, HeaderState &h) {
    const char *end = tag_end(s);
    if (!end) return s + std::strlen(s);
    const bool self_closed = end[-1] == '/';
    h.mode = HeaderState::Text;
    if (h.tag.is("svg") && !h.svg_end) {
        if (self_closed) return refuse(h, number, Refusal::HeaderOpen);
        h.svg_end = number;
        h.root_close = end;
    } else if (!self_closed) {
        if (h.depth == HeaderState::max_depth) return refuse(h, h.construct_line, Refusal::HeaderOpen);
        h.open[h.depth] = h.tag;
        h.opened_on[h.depth++] = h.construct_line;
    }
    return end + 1;
}

// An end tag in the header may close only what the header itself opened
// after the root: closing the root would leave the copy with two end tags.
const char *header_end_tag(const char *s, std::uint32_t number, HeaderState &h) {
    Name name = read_name(s + 2);
    if (!h.svg_end) return refuse(h, number, Refusal::NotAPage);
    if (h.depth == 0 && name.is("svg")) return refuse(h, number, Refusal::RootClosedInHeader);
    if (h.depth == 0 || !(h.open[h.depth - 1] == name)) return refuse(h, number, Refusal::HeaderOpen);
    --h.depth;
    const char *close = std::strchr(s, '>');
    return close ? close + 1 : refuse(h, number, Refusal::HeaderOpen);
}

// What begins at the '<' at `s`. Before the root, only the declaration,
// processing instructions, comments, the document type and the svg start tag
// may stand: anything else is no page.
const char *begin_construct(const char *s, std::uint32_t number, HeaderState &h) {
    h.construct_line = number;
    // A style sheet instruction refuses the page, but only once the header
    // has been read on: where no root follows it, the text is no page.
    if (is_style_sheet_instruction(s) && !h.sheet_line) h.sheet_line = number;
    if (s[1] == '?' || s[1] == '!') {
        h.mode = HeaderState::Markup;
        h.doctype = begins_with(s, "<!DOCTYPE");
        std::size_t opening;
        h.markup_end = markup_end(s, &opening);
        return s + opening;
    }
    if (s[1] == '/') return header_end_tag(s, number, h);
    h.tag = read_name(s + 1);
    if (!h.root_line && !h.tag.is("svg")) return refuse(h, number, Refusal::NotAPage);
    if (names_style(h.tag)) return refuse(h, number, Refusal::StyleSheet);
    if (!h.tag.length) return refuse(h, number, Refusal::HeaderOpen);
    if (!h.root_line) h.root_line = number, h.root_name_end = s + 1 + h.tag.length;
    h.mode = HeaderState::StartTag;
    return s + 1 + h.tag.length;
}

// Whether the text of a document type from s (to `close`, its '>', or to
// the end of the line) opens an internal subset that declares anything: a
// '[' outside its quoted names, not followed by ']' alone.
bool declares_subset(const char *s, const char *close) {
    const char *end = close ? close : s + std::strlen(s);
    for (const char *at = s; at < end; ++at) {
        if (*at == '"' || *at == '\'') {
            const char *quote = static_cast<const char *>(std::memchr(at + 1, *at, static_cast<std::size_t>(end - at - 1)));
            if (!quote) return false;
            at = quote;
        } else if (*at == '[') {
            const char *next = skip_blanks(at + 1);
            return *next != ']';
        }
    }
    return false;
}

// Reads one header line; false once a problem is found.
bool read_header_line(const char *s, std::uint32_t number, HeaderState &h) {
    while (s && *s) {
        switch (h.mode) {
            case HeaderState::Markup: {
                const char *close = std::strstr(s, h.markup_end);
                // A document type's own declarations (entities, attribute
                // defaults) would apply to the copy's lines otherwise.
                if (h.doctype && declares_subset(s, close)) {
                    s = refuse(h, h.construct_line, Refusal::LineNotKept);
                    break;
                }
                s = close ? (h.mode = HeaderState::Text, h.doctype = false, close + std::strlen(h.markup_end))
                          : s + std::strlen(s);
                break;
            }
            case HeaderState::StartTag: s = end_start_tag(s, number, h); break;
            case HeaderState::Text:
                if (*s == '<') s = begin_construct(s, number, h);
                else if (!h.root_line && !is_blank(*s)) s = refuse(h, number, Refusal::NotAPage);
                else ++s;
                break;
        }
    }
    return s != nullptr;
}

// The header lines, within the first `limit` lines, and what is wrong there.
// After the line on which the svg start tag ends, the header goes on over
// the lines that hold only comments, title, desc and metadata.
SourceCheck check_header(char *const *line, std::uint32_t limit) {
    HeaderState h;
    SourceCheck check;
    bool read = true;
    for (std::uint32_t i = 0; read && i < limit && !h.svg_end; ++i) {
        const char *s = text_of(line, i);
        read = read_header_line(i == 0 ? skip_byte_order_mark(s) : s, i + 1, h);
        if (read) check.header_count = i + 1;
    }
    check.root_line = h.root_line;
    if (!read) {
        const bool page = h.problem.refusal != Refusal::NotAPage;
        check.problem = page && h.sheet_line ? UnkeptLine{h.sheet_line, Refusal::StyleSheet} : h.problem;
        return check;
    }
    if (h.svg_end)
        check.root = {h.root_line - 1, static_cast<std::uint32_t>(h.root_name_end - text_of(line, h.root_line - 1)),
                      h.svg_end - 1, static_cast<std::uint32_t>(h.root_close - text_of(line, h.svg_end - 1))};
    // Only markup in the lines read: the svg start tag may come later.
    if (!h.root_line) check.problem = {0, Refusal::RootTagLate};
    else if (!h.svg_end && h.mode == HeaderState::StartTag && h.construct_line == h.root_line)
        check.problem = {h.root_line, Refusal::RootTagTooLong};
    else if (h.mode != HeaderState::Text) check.problem = {h.construct_line, Refusal::HeaderOpen};
    else if (h.depth > 0) check.problem = {h.opened_on[0], Refusal::HeaderOpen};
    if (h.root_line && h.sheet_line) check.problem = {h.sheet_line, Refusal::StyleSheet};
    while (check.problem.refusal == Refusal::None && check.header_count < limit &&
           keeps_in_header(text_of(line, check.header_count)))
        ++check.header_count;
    return check;
}

// The first line that is not blank opens a page: the XML declaration, the
// document type, a comment or the svg start tag; or a style sheet
// instruction, refused as such once a root follows it.
bool opens_like_a_page(char *const *line, std::uint32_t line_count) {
    std::uint32_t i = 0;
    const char *s = skip_blanks(skip_byte_order_mark(text_of(line, 0)));
    while (!*s && ++i < line_count) s = skip_blanks(text_of(line, i));
    auto followed_by_blank = [](const char *rest) { return is_blank(*rest) || *rest == '?' || *rest == '>' || *rest == '/'; };
    return (begins_with(s, "<?xml") && followed_by_blank(s + 5)) || begins_with(s, "<!--") ||
           begins_with(s, "<!DOCTYPE") || is_style_sheet_instruction(s) || (begins_with(s, "<svg") && followed_by_blank(s + 4));
}

// ---- the end of the page --------------------------------------------------

// A line's text from its first character that is no blank (as every text
// taken below starts), less the blanks at its end.
std::string_view trimmed(const char *s, std::size_t n) {
    while (n > 0 && is_blank(s[n - 1])) --n;
    return std::string_view(s, n);
}

std::string_view trimmed_line(char *const *line, std::uint32_t i) {
    const char *s = skip_blanks(text_of(line, i));
    return trimmed(s, std::strlen(s));
}

// The text before the comment that ends `t` (line i's text, or what is left
// of it), once its opening is found on that line or an earlier one (i moves
// there); false where the comment opens nowhere, or inside an earlier one
// that nothing closes, so that comments do not end where this reading says.
bool before_closing_comment(char *const *line, std::uint32_t &i, std::string_view &t) {
    std::size_t open = t.substr(0, t.size() - 3).rfind("<!--");
    while (open == std::string_view::npos && i > 0) {
        t = trimmed_line(line, --i);
        open = t.rfind("<!--");
    }
    if (open == std::string_view::npos) return false;
    t = trimmed(t.data(), open);
    const std::size_t earlier = t.rfind("<!--");
    return earlier == std::string_view::npos || t.find("-->", earlier) != std::string_view::npos;
}

// Whether the text ends with the root's end tag, followed only by blank
// lines, comments (on a line or over several) and processing instructions
// of a line each. Such a page is whole: whether the copy may drop what
// follows its end tag is told by the lines themselves.
bool ends_with_root_end(char *const *line, std::uint32_t line_count) {
    for (std::uint32_t i = line_count; i-- > 0;) {
        // Taken from its end: each comment or instruction that ends the
        // text left goes, with what it holds.
        for (std::string_view t = trimmed_line(line, i); !t.empty();) {
            const bool comment_end = t.size() >= 3 && t.substr(t.size() - 3) == "-->";
            if ((t.size() >= 4 && t.substr(0, 2) == "<?" && t.substr(t.size() - 2) == "?>") ||
                (comment_end && t.size() >= 7 && t.substr(0, 4) == "<!--")) {
                t = {};  // a line that is one comment or instruction, whatever it holds
            } else if (comment_end) {
                if (!before_closing_comment(line, i, t)) return false;
            } else {
                const std::string_view tag = trimmed(t.data(), t.size() - 1);  // before the tag's '>'
                return t.back() == '>' && tag.size() >= 5 && tag.substr(tag.size() - 5) == "</svg";
            }
        }
    }
    return false;
}

}  // namespace

SourceCheck check_source_lines(char *const *line, std::uint32_t line_count, std::uint32_t run_first,
                               std::uint32_t run_end) {
    const bool has_run = run_first < run_end;
    const std::uint32_t before_run = has_run ? run_first : line_count;
    const char *first = text_of(line, 0);
    if (begins_with(first, "\xFF\xFE") || begins_with(first, "\xFE\xFF")) {
        SourceCheck utf16;
        utf16.problem = {0, Refusal::Utf16};
        return utf16;
    }
    SourceCheck check = check_header(line, before_run < 3 ? before_run : 3);
    // Markup and comments alone in the lines the header may take: a page
    // whose svg start tag comes after three lines of them (after a long
    // licence comment) is named as such, no page where none follows them.
    // The header is read on past them to tell which: a document type's own
    // declarations met before the tag are named as such.
    if (check.problem.refusal == Refusal::RootTagLate) {
        const SourceCheck whole = check_header(line, line_count);
        const bool subset = whole.problem.refusal == Refusal::LineNotKept;
        check.problem = whole.root_line > 3 ? UnkeptLine{whole.root_line, Refusal::RootTagLate}
                        : subset            ? whole.problem
                                            : UnkeptLine{0, Refusal::NotAPage};
        return check;
    }
    if (check.problem.refusal == Refusal::NotAPage || !opens_like_a_page(line, line_count)) {
        check.problem = {0, Refusal::NotAPage};
        return check;
    }
    if (!ends_with_root_end(line, line_count)) {
        // A page whose end tag is followed by a line the copy cannot keep
        // is whole: that line is named, not the page called cut.
        bool after_end = false;
        const UnkeptLine after = check_dropped(line, has_run ? run_end : check.header_count, line_count, true, &after_end);
        check.problem = after_end ? after : UnkeptLine{line_count, Refusal::Truncated};
        return check;
    }
    if (check.problem.refusal != Refusal::None) return check;
    // Two stretches are dropped: between header and run, and after the run.
    check.problem = check_dropped(line, check.header_count, before_run, !has_run);
    if (check.problem.refusal == Refusal::None && has_run) check.problem = check_dropped(line, run_end, line_count, true);
    return check;
}

}  // namespace sintesi
