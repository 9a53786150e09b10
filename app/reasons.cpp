#include "app/reasons.h"
#include "app/target_name.h"
#include "compact/text_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "acquire/line_table.h"
#include "app/messages.h"

namespace sintesi {

const char target_exists_reason[] = "la destinazione esiste già (usare -f per sostituirla)";

namespace {

// Longest excerpt of a line shown in a message, in bytes of the line.
constexpr std::size_t excerpt_limit = 120;

// ---- the text of a reason -------------------------------------------------------
// Built in a DocumentText: once an allocation has failed every later append
// does nothing, so that a whole sentence is built first and its failure
// looked at once.

void append_number(DocumentText *t, unsigned long long n) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", n);
    append(t, digits);
}

// The text as a NUL-terminated malloc'd string for the caller, or null
// (nothing is kept).
char *take(DocumentText *t) {
    if (t->failed || !t->data) {
        release_document(t);
        return nullptr;
    }
    t->data[t->length] = '\0';  // make_room always leaves a byte for it
    return t->data;
}

std::string take_string(DocumentText *t) {
    std::string s = t->failed || !t->data ? std::string() : std::string(t->data, t->length);
    release_document(t);
    return s;
}

// ---- bytes shown as text ------------------------------------------------------

// Length of the UTF-8 character that starts `s` (`left` bytes there), and
// its code point; 0 when those bytes are not one (overlong forms, surrogates
// and values past U+10FFFF are not).
std::size_t utf8_character(const unsigned char *s, std::size_t left, std::uint32_t *code) {
    unsigned char lead = s[0];
    std::size_t length;
    std::uint32_t c, least;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return length;
}

void append_escaped_byte(DocumentText *t, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    const char escaped[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
    append(t, escaped, 4);
}

// Appends at most `limit` bytes of `s` so that a terminal shows them as
// they are and nothing else: a NUL as \0, control bytes (C0, DEL and the C1
// controls) and bytes that are not UTF-8 as \xHH. Returns the bytes of `s`
// taken, never part of a character.
std::size_t append_shown(DocumentText *t, const char *s, std::size_t length, std::size_t limit) {
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    std::size_t i = 0;
    while (i < length) {
        std::uint32_t code = 0;
        std::size_t n = utf8_character(u + i, length - i, &code);
        if (i + (n ? n : 1) > limit) break;
        if (n == 0) {
            append_escaped_byte(t, u[i]);
            n = 1;
        } else if (code == 0) {
            append(t, "\\0", 2);
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            for (std::size_t k = 0; k < n; ++k) append_escaped_byte(t, u[i + k]);
        } else {
            append(t, s + i, n);
        }
        i += n;
    }
    return i;
}

// A file's name as it is shown: in UTF-8, with nothing a terminal would act on.
void append_name(DocumentText *t, const char *name) {
#ifdef _WIN32
    // Names come in the process code page; below Windows 10 1903, or without
    // the UTF-8 manifest, that is not UTF-8.
    if (GetACP() != CP_UTF8) {
        if (char *utf8 = in_code_page(name, CP_ACP, CP_UTF8)) {
            append_shown(t, utf8, std::strlen(utf8), static_cast<std::size_t>(-1));
            std::free(utf8);
            return;
        }
    }
#endif
    append_shown(t, name, std::strlen(name), static_cast<std::size_t>(-1));
}

// The desktop names a file by its name alone, in Italian quotes.
void append_file_name(DocumentText *t, const char *path) {
    append(t, "«");
    append_name(t, file_name_of(path));
    append(t, "»");
}

bool has_nul(const SourceLine &line) { return line.nul; }

void append_excerpt(DocumentText *t, const SourceLine &line) {
    if (!line.found) return;
    std::size_t taken = append_shown(t, line.text, line.length, excerpt_limit);
    if (taken < line.length || line.cut) append(t, "...");
    if (has_nul(line)) {
        append(t, std::memchr(line.text, '\0', taken) ? " (\\0 è un carattere NUL)"
                                                      : " (più avanti la riga contiene un carattere NUL)");
    }
}

// ---- what a line holds ----------------------------------------------------------

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

bool starts_with(const char *s, std::size_t length, const char *prefix) {
    std::size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(s, prefix, n) == 0;
}

struct Holding {
    const char *tag;
    const char *what;
};

// Elements by what a musician would call them; any other is named by its tag.
constexpr Holding holdings[] = {
    {"image", "un'immagine"},
    {"text", "un testo"},
    {"tspan", "un testo"},
    {"textPath", "un testo"},
    {"g", "un gruppo"},
    {"a", "un collegamento"},
    {"use", "un riferimento a un altro elemento"},
    {"rect", "un rettangolo"},
    {"circle", "un cerchio"},
    {"ellipse", "un'ellisse"},
    {"line", "una linea"},
    {"polygon", "un poligono"},
    {"style", "un foglio di stile"},
    {"script", "uno script"},
    {"svg", "una pagina SVG annidata"},
    {"defs", "un blocco di definizioni"},
    {"symbol", "un simbolo"},
    {"foreignObject", "un oggetto esterno"},
};

// The start of the line past its indentation, and whether there was any.
const char *line_start(const SourceLine &line, std::size_t *left, bool *indented) {
    std::size_t i = 0;
    while (i < line.length && (line.text[i] == ' ' || line.text[i] == '\t' || line.text[i] == '\r')) ++i;
    *left = line.length - i;
    *indented = i > 0;
    return line.text + i;
}

// What markup that is no element holds: comments, declarations,
// processing instructions. Null for a tag.
const char *markup_content(const char *s, std::size_t left) {
    if (starts_with(s, left, "!--")) return "un commento lasciato aperto";
    if (starts_with(s, left, "![CDATA[")) return "una sezione CDATA";
    if (starts_with(s, left, "!")) return "una dichiarazione";
    if (starts_with(s, left, "?xml-stylesheet")) return "un foglio di stile";
    if (starts_with(s, left, "?")) return "un'istruzione di elaborazione";
    return nullptr;
}

bool is_name(const char *s, std::size_t n, const char *name) { return std::strlen(name) == n && std::memcmp(s, name, n) == 0; }

// An element's start tag, by its name of n bytes at s, of the `left` bytes
// that the line holds from s on; `first` tells that the tag begins the line.
void append_element_content(DocumentText *t, const char *s, std::size_t n, std::size_t left, bool indented,
                            bool first) {
    for (const Holding &h : holdings)
        if (is_name(s, n, h.tag)) return append(t, h.what);
    // A drawing element the run does not take: after other text on its
    // line, moved in, written in a form of its own (a tab after its name),
    // or parted from the run by a line before it (a blank one, a comment,
    // another element).
    if (is_name(s, n, "path") || is_name(s, n, "polyline")) {
        if (!first) return append(t, "un elemento che non è all'inizio della sua riga");
        if (indented) return append(t, "un elemento rientrato");
        if (n < left && s[n] == '\t') return append(t, "un elemento separato dai suoi attributi da una tabulazione");
        return append(t, "un elemento staccato dalle righe degli elementi");
    }
    append(t, "un elemento <");
    append(t, s, n);
    append(t, ">");
    if (is_name(s, n, "title") || is_name(s, n, "desc") || is_name(s, n, "metadata")) append(t, " lasciato aperto");
}

void append_content(DocumentText *t, const SourceLine &line) {
    std::size_t left;
    bool indented;
    const char *s = line_start(line, &left, &indented);
    if (left == 0) return append(t, "una riga vuota");
    if (s[0] != '<') return append(t, "del testo fuori dagli elementi");
    ++s, --left;
    if (const char *markup = markup_content(s, left)) return append(t, markup);
    const bool end_tag = starts_with(s, left, "/");
    if (end_tag) ++s, --left;
    std::size_t n = 0;
    while (n < left && is_name_char(s[n])) ++n;
    if (n == 0) return append(t, "un segno < che non apre alcun elemento");
    if (!end_tag) return append_element_content(t, s, n, left, indented, true);
    append(t, "un tag di chiusura </");
    append(t, s, n);
    append(t, ">");
}

// A tag's name on a line.
struct TagName {
    const char *name = nullptr;
    std::size_t n = 0;
};

// The tags of a line, read in order: the first start tag it leaves open (the
// root's start tag is none), the first end tag without its start tag, and its
// first element that is no title, desc or metadata.
struct LineTags {
    TagName left_open, stray_end, first_drawn;
    bool root_self_closed = false;  // the root's start tag ends with "/>"
};

bool is_note_tag(const TagName &tag) {
    return is_name(tag.name, tag.n, "title") || is_name(tag.name, tag.n, "desc") ||
           is_name(tag.name, tag.n, "metadata");
}

// The start tags a line has opened and not closed, innermost last.
struct OpenTags {
    TagName open[8];
    int depth = 0;
};

// One tag of a line into what read_line_tags finds: an end tag closes the
// innermost open tag of its name, or stands without its start; a start tag
// that does not close itself opens (the root's opens nothing: its end is
// the page's).
void take_tag(const TagName &tag, bool end_tag, bool self_closed, bool root, OpenTags &o, LineTags &found) {
    if (end_tag && o.depth > 0 && o.open[o.depth - 1].n == tag.n && !std::memcmp(o.open[o.depth - 1].name, tag.name, tag.n))
        --o.depth;
    else if (end_tag && !found.stray_end.n && !o.depth)
        found.stray_end = tag;
    else if (!end_tag && !self_closed && !root && o.depth < 8)
        o.open[o.depth++] = tag;
    if (!end_tag && !root && !found.first_drawn.n && !is_note_tag(tag)) found.first_drawn = tag;
}

// `root_line`: where the root's start tag begins, 0 where not known (then
// in the first three lines, where the header is).
LineTags read_line_tags(const SourceLine &line, std::uint32_t root_line) {
    LineTags found;
    bool may_hold_root = root_line ? line.number == root_line : line.number <= 3;
    OpenTags open;
    const char *end = line.text + line.length;
    for (const char *at = line.text; at < end; ++at) {
        if (*at != '<' || at + 1 == end) continue;
        const bool markup = at[1] == '!' || at[1] == '?';
        const bool end_tag = at[1] == '/';
        TagName tag{at + 1 + end_tag, 0};
        while (!markup && tag.name + tag.n < end && is_name_char(tag.name[tag.n])) ++tag.n;
        // A tag that the line does not close is read all the same: the
        // lines after it would be inside it.
        const char *close = static_cast<const char *>(std::memchr(at, '>', static_cast<std::size_t>(end - at)));
        // Past the bytes the line keeps, the tag may close: it is not read.
        if (!close && line.cut) break;
        // The first svg start tag on the root's line is the root; any
        // other is a nested page. Markup, or a '<' that opens nothing, is
        // no tag.
        const bool root = may_hold_root && !end_tag && is_name(tag.name, tag.n, "svg");
        if (root) may_hold_root = false, found.root_self_closed = close && close[-1] == '/';
        if (tag.n) take_tag(tag, end_tag, close && close[-1] == '/', root, open, found);
        if (!close) break;
        at = close;
    }
    if (open.depth > 0) found.left_open = open.open[0];
    return found;
}

// What a refused line holds: the element it leaves open (a closed desc
// before it is no matter), else an end tag without its start (one that
// closes the root), else its first drawing element; a line with none of
// these is told as a whole.
void append_line_content(DocumentText *t, const SourceLine &line, std::uint32_t root_line) {
    const LineTags tags = read_line_tags(line, root_line);
    std::size_t left;
    bool indented;
    const char *start = line_start(line, &left, &indented);
    const char *end = line.text + line.length;
    auto describe = [&](const TagName &tag) {
        append_element_content(t, tag.name, tag.n, static_cast<std::size_t>(end - tag.name),
                               indented && tag.name == start + 1, tag.name == start + 1);
    };
    if (tags.left_open.n && (is_name(tags.left_open.name, tags.left_open.n, "path") ||
                             is_name(tags.left_open.name, tags.left_open.n, "polyline")))
        return append(t, "un elemento che non si chiude con \"/>\"");
    if (tags.left_open.n) return describe(tags.left_open);
    if (tags.stray_end.n) {
        append(t, "un tag di chiusura </");
        append(t, tags.stray_end.name, tags.stray_end.n);
        return append(t, ">");
    }
    if (tags.first_drawn.n && tags.first_drawn.name != start + 1) return describe(tags.first_drawn);
    append_content(t, line);
}

// What a header line does that the copy cannot keep, where the line tells:
// it opens an element or a comment that it does not close, closes an
// element that the header did not open, or closes the page with the end of
// its root's start tag ("/>", also on a line after the one "<svg" is on).
enum class HeaderFault { Unknown, LeavesOpen, ClosesUnopened, ClosesRoot, LeavesComment };
struct HeaderFinding {
    HeaderFault fault = HeaderFault::Unknown;
    TagName tag;
};

HeaderFinding find_header_fault(const SourceLine &line, std::uint32_t root_line) {
    const LineTags tags = read_line_tags(line, root_line);
    if (tags.left_open.n) return {HeaderFault::LeavesOpen, tags.left_open};
    if (tags.stray_end.n) return {HeaderFault::ClosesUnopened, tags.stray_end};
    if (tags.root_self_closed) return {HeaderFault::ClosesRoot, {}};
    const std::string_view text(line.text, line.length);
    const std::size_t first_tag = text.find('<');
    if (root_line && line.number > root_line && text.substr(0, first_tag).find("/>") != std::string_view::npos)
        return {HeaderFault::ClosesRoot, {}};
    const std::size_t comment = text.rfind("<!--");
    if (comment != std::string_view::npos && text.find("-->", comment + 4) == std::string_view::npos && !line.cut)
        return {HeaderFault::LeavesComment, {}};
    return {};
}

// The finding as a clause after "la riga N".
void append_header_fault(DocumentText *t, const HeaderFinding &f) {
    switch (f.fault) {
        case HeaderFault::LeavesOpen:
            append(t, "apre nell'intestazione della pagina un elemento <");
            append(t, f.tag.name, f.tag.n);
            return append(t, "> che non chiude sulla stessa riga");
        case HeaderFault::ClosesUnopened:
            append(t, "chiude nell'intestazione della pagina un elemento </");
            append(t, f.tag.name, f.tag.n);
            return append(t, "> che l'intestazione non ha aperto");
        case HeaderFault::ClosesRoot: return append(t, "chiude già la pagina con la fine del suo tag <svg .../>");
        case HeaderFault::LeavesComment:
            return append(t, "apre nell'intestazione della pagina un commento che non chiude sulla stessa riga");
        case HeaderFault::Unknown:
            return append(t, "chiude o lascia aperto nell'intestazione della pagina un elemento o un commento");
    }
}

// The value of an id attribute on the line: the least of those written as
// the definitions write their ids ("0", "17": no leading zero), which is
// the one that collides, else the first.
bool find_id(const SourceLine &line, const char **value, std::size_t *length) {
    bool found = false;
    std::uint32_t least = no_numeric_id;
    std::string_view v;
    for (std::size_t at = 0; next_id_attribute(line.text, line.length, &at, &v);) {
        const std::uint32_t id = numeric_id(v.data(), v.size());
        if (!found || id < least) *value = v.data(), *length = v.size(), least = id < least ? id : least;
        found = true;
    }
    return found;
}

void append_id(DocumentText *t, const SourceLine &line) {
    const char *value;
    std::size_t length;
    if (!find_id(line, &value, &length)) return append(t, "un id");
    append(t, "l'id \"");
    if (append_shown(t, value, length, 40) < length) append(t, "...");
    append(t, "\"");
}

// The texts of the errno values: the same on either side of a conversion,
// unless a second one says it for writing.
struct SystemText {
    int error;
    const char *text;
    const char *writing;  // null: `text` on both sides
};

const SystemText system_texts[] = {
    {ENOENT, "file inesistente", "cartella di destinazione inesistente"},
    {EACCES, "lettura non permessa", "scrittura non permessa nella cartella o sul file"},
    {EPERM, "lettura non permessa", "scrittura non permessa nella cartella o sul file"},
    {EISDIR, "è una cartella", nullptr},
    {ENOTDIR, "un elemento del percorso non è una cartella", nullptr},
    {EINVAL, "nome di file non valido", nullptr},
    {ENAMETOOLONG, "nome troppo lungo", nullptr},
    {ENOSPC, "spazio esaurito sul dispositivo", nullptr},
#ifdef EDQUOT
    {EDQUOT, "quota del disco esaurita", nullptr},
#endif
    {EROFS, "file system di sola lettura", nullptr},
    {EMFILE, "troppi file aperti", nullptr},
    {ENFILE, "troppi file aperti", nullptr},
    {ENOMEM, "memoria esaurita", nullptr},
    {EFBIG, "file troppo grande", nullptr},
#ifdef EOVERFLOW
    {EOVERFLOW, "file troppo grande", nullptr},
#endif
    {EIO, "errore di lettura o scrittura sul dispositivo", nullptr},
    {EBUSY, "file in uso", nullptr},
#ifdef ETXTBSY
    {ETXTBSY, "file in uso", nullptr},
#endif
#ifdef ELOOP
    {ELOOP, "troppi collegamenti simbolici nel percorso", nullptr},
#endif
    {EXDEV, "la destinazione è su un altro dispositivo", nullptr},
    {EEXIST, target_exists_reason, nullptr},
    {ENXIO, "nessun dispositivo risponde a questo file", nullptr},
    {ENODEV, "dispositivo inesistente", nullptr},
#ifdef ENOTCONN
    // A disk served by a program (FUSE: NTFS, exFAT) whose program is gone,
    // as when the disk is pulled out.
    {ENOTCONN, "dispositivo scollegato o non più raggiungibile", nullptr},
#endif
    {EAGAIN, "risorsa momentaneamente non disponibile", nullptr},
    {EPIPE, "chi leggeva ha chiuso il canale", nullptr},
    {EINTR, "operazione interrotta", nullptr},
    {EMLINK, "troppi collegamenti al file", nullptr},
    {ENOTEMPTY, "la cartella non è vuota", nullptr},
    {EBADF, "file non aperto per questa operazione", nullptr},
#ifdef _WIN32
    // The system's code, negated, where no errno says the same: a device's
    // name (CON, LPT1), which no file can take the place of.
    {-static_cast<int>(ERROR_BAD_DEV_TYPE), "è il nome di un dispositivo di Windows, non di un file", nullptr},
#endif
    {source_changed_while_read, "il file è cambiato durante la lettura (un altro programma lo stava salvando)",
     nullptr},
#ifdef ESTALE
    {ESTALE, "file di rete non più disponibile", nullptr},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, "tempo scaduto", nullptr},
#endif
#ifdef EOPNOTSUPP
    {EOPNOTSUPP, "operazione non permessa da questo file system", nullptr},
#endif
};

// The text of an errno value, or null for one without a text of its own.
const char *system_text(int error, Step step) {
    for (const SystemText &t : system_texts)
        if (t.error == error) return step == Step::Write && t.writing ? t.writing : t.text;
    return nullptr;
}

void append_system_reason(DocumentText *t, int error, Step step) {
    if (const char *text = system_text(error, step)) return append(t, text);
    // Codes that have no text here still tell the number to whoever helps.
    append(t, error < 0 ? "errore di Windows (codice " : "errore del sistema (codice ");
    append_number(t, error < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(error))
                               : static_cast<unsigned long long>(error));
    append(t, ")");
}

// Collects one line of a source fed to it piece by piece.
struct LineGatherer {
    SourceLine *line;
    std::uint32_t at = 1;     // the line the next byte belongs to
    bool pending_cr = false;  // a CR in the wanted line: kept unless a LF follows
    bool done = false;
};

// Past the bytes `text` holds the line is still read to its end, for a NUL
// there: it ends the line for the engine, and is the reason to tell.
void gather(LineGatherer &g, const char *data, std::size_t size) {
    SourceLine &line = *g.line;
    auto put = [&](char c) {
        if (c == '\0') line.nul = true;
        if (line.length == source_line_limit) line.cut = true;
        else line.text[line.length++] = c;
    };
    for (std::size_t i = 0; i < size && !g.done; ++i) {
        char c = data[i];
        if (c == 26) {
            g.done = true;
        } else if (c == '\n') {
            g.done = line.found = g.at == line.number;
            ++g.at;
        } else if (g.at == line.number) {
            line.found = true;
            if (g.pending_cr) put('\r');
            g.pending_cr = c == '\r';
            if (!g.pending_cr) put(c);
        }
    }
}

// ---- the reasons ------------------------------------------------------------------

// "la riga N<what>: <the line>", the line shown where it could be read again.
void append_line_reason(DocumentText *t, std::uint32_t number, const char *what, const SourceLine &line) {
    append(t, "la riga ");
    append_number(t, number);
    append(t, what);
    if (line.found) append(t, ": ");
    append_excerpt(t, line);
}

// sintesi-cli's reason for a refused source.
void append_cli_acquire(DocumentText *t, const AcquireNote &note, const SourceLine &line) {
    if (note.too_large) return append(t, "la sorgente è troppo grande (4 GiB o più, contando 2 byte in più per ogni riga)");
    if (note.error) return append_system_reason(t, note.error, Step::Read);
    switch (note.refusal) {
        case Refusal::NotAPage: return append(t, "non è una pagina SVG");
        case Refusal::Utf16: return append(t, "la pagina è scritta in UTF-16: la copia legge solo UTF-8");
        case Refusal::Truncated: return append(t, "la pagina è troncata: manca </svg>");
        case Refusal::AlreadyCompact: return append(t, "è già una copia sintetica");
        case Refusal::CutByCtrlZ:
            append(t, "la pagina è troncata alla riga ");
            append_number(t, note.refused_line);
            return append(t, " da un carattere Ctrl-Z");
        case Refusal::IdInUse:
            append(t, "la riga ");
            append_number(t, note.refused_line);
            append(t, " porta ");
            append_id(t, line);
            return append(t, ", che la copia usa per i suoi contorni condivisi");
        case Refusal::StyleSheet:
            return append_line_reason(t, note.refused_line,
                                      " contiene un foglio di stile, che sceglierebbe gli elementi per classe", line);
        case Refusal::RootTagTooLong:
            append(t, "il tag <svg> della riga ");
            append_number(t, note.refused_line);
            return append(t, " non si chiude entro le prime tre righe, come la copia richiede");
        case Refusal::RootTagLate:
            append(t, "il tag <svg> inizia alla riga ");
            append_number(t, note.refused_line);
            return append(t, ", dopo le prime tre righe, dove la copia lo richiede");
        case Refusal::HeaderOpen: {
            // A line that tells nothing sure is shown as it stands.
            const HeaderFinding finding = find_header_fault(line, note.root_line);
            if (!line.found || finding.fault == HeaderFault::Unknown) break;
            append(t, "la riga ");
            append_number(t, note.refused_line);
            append(t, " ");
            append_header_fault(t, finding);
            append(t, ": ");
            return append_excerpt(t, line);
        }
        case Refusal::RootClosedInHeader:
            return append_line_reason(t, note.refused_line,
                                      " chiude già la pagina con </svg>: la copia legge solo pagine scritte con un "
                                      "elemento per riga",
                                      line);
        default: break;
    }
    if (!note.refused_line) return append(t, "contenuto non riconosciuto");
    append_line_reason(t, note.refused_line, " non può essere conservata nella copia", line);
}

// "La riga 7 di «Preludio.svg» "
void append_line_of(DocumentText *t, std::uint32_t number, const char *source) {
    append(t, "La riga ");
    append_number(t, number);
    append(t, " di ");
    append_file_name(t, source);
    append(t, " ");
}

// The desktop's sentence for a refused source, which names what the line
// holds rather than showing it.
void append_desktop_refusal(DocumentText *t, const char *source, const AcquireNote &note, const SourceLine &line) {
    if (note.refusal == Refusal::CutByCtrlZ) {
        append(t, "La pagina ");
        append_file_name(t, source);
        append(t, " è troncata alla riga ");
        append_number(t, note.refused_line);
        return append(t, " da un carattere Ctrl-Z.");
    }
    append_line_of(t, note.refused_line, source);
    if (!line.found && note.refusal != Refusal::StyleSheet && note.refusal != Refusal::RunLineNotPlain)
        return append(t, "non può essere conservata nella copia.");  // the source could not be read again
    // A NUL hides the rest of its line from the reader: it is the reason.
    const bool line_refusal = note.refusal == Refusal::LineNotKept || note.refusal == Refusal::RunLineNotPlain ||
                              note.refusal == Refusal::HeaderOpen || note.refusal == Refusal::None;
    if (line_refusal && has_nul(line)) return append(t, "contiene un carattere NUL, che la copia non può conservare.");
    switch (note.refusal) {
        case Refusal::IdInUse:
            append(t, "porta ");
            append_id(t, line);
            return append(t, ", che la copia usa per i suoi contorni condivisi.");
        case Refusal::StyleSheet:
            return append(t, "contiene un foglio di stile, che sceglierebbe gli elementi per classe: "
                             "la copia non può conservarlo.");
        case Refusal::RunLineNotPlain:
            return append(t, "contiene un elemento scritto in una forma che la copia non sa leggere "
                             "(ogni elemento va su una riga sua e si chiude con \"/>\", con ogni attributo "
                             "scritto come nome=\"valore\" dopo uno spazio).");
        case Refusal::HeaderOpen:
            append_header_fault(t, find_header_fault(line, note.root_line));
            return append(t, ": la copia non può conservarla.");
        case Refusal::RootTagTooLong:
            return append(t, "apre un tag <svg> che non si chiude entro le prime tre righe: la copia legge solo "
                             "pagine la cui intestazione sta in quelle righe.");
        case Refusal::RootTagLate:
            return append(t, "apre il tag <svg> dopo le prime tre righe: la copia legge solo pagine la cui "
                             "intestazione sta in quelle righe.");
        case Refusal::RootClosedInHeader:
            append(t, "chiude già la pagina con </svg>: la copia legge solo pagine scritte con un elemento per riga ");
            // Lines ended by CR alone are one line to the reader, not to an editor.
            if (std::memchr(line.text, '\r', line.length))
                return append(t, "(le righe di questa finiscono con il solo carattere CR: salvarla di nuovo con "
                                 "fine riga LF o CR LF).");
            return append(t, "(questa ha tutti gli elementi sulla riga del tag <svg>).");
        default: break;
    }
    append(t, "contiene ");
    append_line_content(t, line, note.root_line);
    append(t, ", che la copia non può conservare.");
}

void append_desktop_acquire(DocumentText *t, const char *source, const AcquireNote &note, const SourceLine &line) {
    if (note.too_large) {
        append_file_name(t, source);
        return append(t, " è troppo grande: una sorgente, contando 2 byte in più per ogni riga, deve restare sotto i 4 GiB.");
    }
    if (note.error) {
        append(t, "Impossibile leggere ");
        append_file_name(t, source);
        append(t, ": ");
        append_system_reason(t, note.error, Step::Read);
        return append(t, ".");
    }
    switch (note.refusal) {
        case Refusal::NotAPage:
            append_file_name(t, source);
            return append(t, " non è una pagina SVG.");
        case Refusal::Utf16:
            append(t, "La pagina ");
            append_file_name(t, source);
            return append(t, " è scritta in UTF-16: la copia legge solo pagine in UTF-8 (salvarla di nuovo in UTF-8).");
        case Refusal::Truncated:
            append(t, "La pagina ");
            append_file_name(t, source);
            return append(t, " è troncata: manca </svg>.");
        case Refusal::AlreadyCompact:
            append_file_name(t, source);
            return append(t, " è già una copia sintetica.");
        default: break;
    }
    if (note.refused_line) return append_desktop_refusal(t, source, note, line);
    append(t, "Il contenuto di ");
    append_file_name(t, source);
    append(t, " non è stato riconosciuto.");
}

void append_write(DocumentText *t, const WriteNote &note) {
    if (note.target_exists) return append(t, target_exists_reason);
    if (note.dangling_link) return append(t, "è un collegamento simbolico a un file inesistente");
    append_system_reason(t, note.error ? note.error : ENOMEM, Step::Write);
}

}  // namespace

SourceLine source_line_in(const char *data, std::size_t size, std::uint32_t number) {
    SourceLine line;
    line.number = number;
    LineGatherer g{&line};
    if (number) gather(g, data, size);
    return line;
}

SourceLine read_source_line(const char *path, std::uint32_t number) {
    SourceLine line;
    line.number = number;
    FILE *f = number ? std::fopen(path, "rb") : nullptr;
    if (!f) return line;
    LineGatherer g{&line};
    char piece[16384];
    while (!g.done) {
        std::size_t n = std::fread(piece, 1, sizeof piece, f);
        if (n == 0) break;
        gather(g, piece, n);
    }
    std::fclose(f);
    return line;
}

bool source_refused_on_write(const WriteNote &write, AcquireNote *note) {
    if (write.refusal == Refusal::None) return false;
    *note = AcquireNote{};
    note->refused_line = write.refused_line;
    note->refusal = write.refusal;
    return true;
}

std::string system_reason(int error, Step step) {
    DocumentText t;
    append_system_reason(&t, error, step);
    return take_string(&t);
}

std::string line_excerpt(const SourceLine &line) {
    DocumentText t;
    append_excerpt(&t, line);
    return take_string(&t);
}

std::string line_content(const SourceLine &line, std::uint32_t root_line) {
    DocumentText t;
    append_line_content(&t, line, root_line);
    return take_string(&t);
}

#ifdef _WIN32
char *in_code_page(const char *text, unsigned from, unsigned to) {
    int wide = MultiByteToWideChar(from, 0, text, -1, nullptr, 0);
    auto *w = wide > 0 ? static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * wide)) : nullptr;
    int bytes = w && MultiByteToWideChar(from, 0, text, -1, w, wide) > 0
                    ? WideCharToMultiByte(to, 0, w, -1, nullptr, 0, nullptr, nullptr)
                    : 0;
    char *converted = bytes > 0 ? static_cast<char *>(std::malloc(bytes)) : nullptr;
    if (converted && WideCharToMultiByte(to, 0, w, -1, converted, bytes, nullptr, nullptr) <= 0) {
        std::free(converted);
        converted = nullptr;
    }
    std::free(w);
    return converted;
}
#endif

std::string display_name(const char *path) {
    DocumentText t;
    append_name(&t, path);
    return take_string(&t);
}

std::string acquire_reason(const AcquireNote &note, const SourceLine &line) {
    DocumentText t;
    append_cli_acquire(&t, note, line);
    return take_string(&t);
}

std::string write_reason(const WriteNote &note) {
    DocumentText t;
    append_write(&t, note);
    return take_string(&t);
}

std::string target_taken_reason(const char *target, const char *first_source) {
    DocumentText t;
    append(&t, "la destinazione ");
    append_name(&t, target);
    append(&t, " è già la copia di ");
    append_name(&t, first_source);
    return take_string(&t);
}

std::string source_replaced_reason(const char *writer) {
    DocumentText t;
    append(&t, "è la destinazione della copia di ");
    append_name(&t, writer);
    return take_string(&t);
}

char *acquire_notice(const char *source, const AcquireNote &note, const SourceLine &line) {
    DocumentText t;
    append(&t, acquire_failed);
    append(&t, "\n");
    append_desktop_acquire(&t, source, note, line);
    return take(&t);
}

char *write_notice(const char *target, const WriteNote &note) {
    DocumentText t;
    append(&t, write_failed);
    append(&t, "\n");
    if (note.dangling_link) {
        append_file_name(&t, target);
        append(&t, " è un collegamento simbolico a un file che non esiste.");
    } else {
        append(&t, "Impossibile scrivere ");
        append_file_name(&t, target);
        append(&t, ": ");
        append_write(&t, note);
        append(&t, ".");
    }
    return take(&t);
}

}  // namespace sintesi
