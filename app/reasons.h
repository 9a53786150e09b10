// Why a conversion failed, in the Italian that the users read: the reason
// sintesi-cli writes after a file's name ("la riga 5 non può essere
// conservata nella copia: <image ...>") and the plain sentence the desktop
// program's notice adds under the system's message. Shared by both
// programs; the engine itself holds no text for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "acquire/tag_parser.h"
#include "compact/document.h"

namespace sintesi {

// Which side of a conversion a system error happened on: ENOENT is a
// missing source when reading, a missing folder when writing.
enum class Step { Read, Write };

// A system error as a short lower-case text without a final stop: an errno
// value, or a negated Windows error code that has no errno counterpart.
std::string system_reason(int error, Step step);

// The reason sintesi-cli gives for an existing target kept without -f.
extern const char target_exists_reason[];

// The first bytes of one line of a source, numbered and split as the engine
// reads it: LF or CR LF ends a line, a Ctrl-Z ends the text. Reading one
// takes no heap memory of its own (the file's stream aside).
inline constexpr std::size_t source_line_limit = 4096;
struct SourceLine {
    std::uint32_t number = 0;      // 1-based; 0 when no line was wanted
    char text[source_line_limit];  // its first bytes, line end removed
    std::size_t length = 0;        // bytes in `text`
    bool cut = false;              // the line goes on past `text`
    bool nul = false;              // the line holds a NUL, in `text` or past it
    bool found = false;            // false: no such line, or the source could not be read
};

SourceLine read_source_line(const char *path, std::uint32_t number);
SourceLine source_line_in(const char *data, std::size_t size, std::uint32_t number);

// The line as one printable excerpt of at most 120 of its bytes (never
// half a character, "..." when cut): control bytes, C1 controls and bytes
// that are not UTF-8 are written as \xHH, a NUL as \0 and then named.
std::string line_excerpt(const SourceLine &line);

// What a line that the copy cannot keep holds, read from its tag:
// "un'immagine", "un testo", "un gruppo", "un elemento rientrato"...
// `root_line`: where the page's svg start tag begins, 0 where not known.
std::string line_content(const SourceLine &line, std::uint32_t root_line = 0);

// A path, or any other text given on the command line, as text to show:
// whole (a path is not cut to its file name), in UTF-8 (on Windows a text
// in a process code page other than UTF-8 is converted first, where it can
// be), with control bytes, C1 controls and bytes that are not UTF-8 written
// as \xHH, so that a terminal shows it as it is and acts on nothing.
std::string display_name(const char *path);

#ifdef _WIN32
// A NUL-terminated text from one Windows code page to another, as a new
// malloc'd string, or null where it cannot be converted or held.
char *in_code_page(const char *text, unsigned from, unsigned to);
#endif

// A write that found the source cannot be copied after all (an id that the
// definitions use) is a refusal of the source: its note as an acquisition's.
// Returns false for any other write failure.
bool source_refused_on_write(const WriteNote &write, AcquireNote *note);

// sintesi-cli's reasons, shown after "Errore: <message> FILE: ". `line` is
// the source's line note.refused_line (ignored when that is 0).
std::string acquire_reason(const AcquireNote &note, const SourceLine &line);
std::string write_reason(const WriteNote &note);
// Two sources of one batch whose copies would be one file: the later one is
// not converted.
std::string target_taken_reason(const char *target, const char *first_source);
// A source of a batch left out because the copy of `writer` replaces it.
std::string source_replaced_reason(const char *writer);

// The desktop notice: the system's message as its first line, then one
// sentence that names the file and says why. A new malloc'd text the caller
// frees, or null when memory ran out: the desktop run gives back every block
// and still shows the system's message alone.
char *acquire_notice(const char *source, const AcquireNote &note, const SourceLine &line);
char *write_notice(const char *target, const WriteNote &note);

}  // namespace sintesi
