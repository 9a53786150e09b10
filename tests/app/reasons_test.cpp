// The reasons both programs give for a failed conversion: system errors,
// the excerpt of a refused line, what that line holds, and the exact texts
// of sintesi-cli's reasons and of the desktop notice for every refusal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/reasons.h"
#include "tests/temp_folder.h"

namespace sintesi {
namespace {

namespace fs = std::filesystem;

SourceLine first_line(const std::string &text) { return source_line_in(text.data(), text.size(), 1); }

TEST(SystemReason, EveryErrorReadsAsItalian) {
    // The step is part of the key: ENOENT reads as a missing file under Step::Read and as a
    // missing destination folder under Step::Write, while EINVAL has one text for both.
    struct Case {
        int error;
        Step step;
        const char *text;
    };
    // The sign of a code without its own text chooses the wording: 4321 is given as a system
    // error, -1235 as a Windows error with the minus dropped.
    const Case cases[] = {
        {ENOENT, Step::Read, "file inesistente"},
        {ENOENT, Step::Write, "cartella di destinazione inesistente"},
        {EACCES, Step::Read, "lettura non permessa"},
        {EACCES, Step::Write, "scrittura non permessa nella cartella o sul file"},
        {EINVAL, Step::Read, "nome di file non valido"},
        {EINVAL, Step::Write, "nome di file non valido"},
        {ENOSPC, Step::Write, "spazio esaurito sul dispositivo"},
        {EEXIST, Step::Write, "la destinazione esiste già (usare -f per sostituirla)"},
        {ENXIO, Step::Write, "nessun dispositivo risponde a questo file"},
        {EPIPE, Step::Write, "chi riceveva la copia ha chiuso il canale"},
        // Codes without a text of their own keep their number.
        {4321, Step::Read, "errore del sistema (codice 4321)"},
        {-1235, Step::Write, "errore di Windows (codice 1235)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(system_reason(c.error, c.step), c.text);
    }
}

// The excerpt shows what a terminal can show as it is and escapes the rest.
TEST(LineExcerpt, ShowsEveryByteSafely) {
    // One byte short of the 120 that an excerpt shows, so the next character falls on the border.
    // A two-byte "é" would reach 121 and is dropped whole for "..."; an escape byte makes exactly
    // 120 and stays, although it is written with four characters.
    const std::string x119(119, 'x');
    // Lines holding a NUL are built with an explicit length (17 here), since a plain literal would
    // end at the NUL. Literals split after a hex escape, as in "\x7F" "c", keep the next character
    // from being read as another hex digit. Of the malformed sequences, C0 AF is an overlong form,
    // ED A0 80 a surrogate and F4 90 80 80 lies past U+10FFFF; each of their bytes is escaped by
    // itself.
    const std::pair<std::string, std::string> cases[] = {
        {"<image href=\"a.png\"/>", "<image href=\"a.png\"/>"},
        {"<text>perché è così</text>", "<text>perché è così</text>"},
        {std::string("<path d=\"M1\0,0\"/>", 17), "<path d=\"M1\\0,0\"/> (\\0 è un carattere NUL)"},
        {"<text>\x1B[31mrosso</text>", "<text>\\x1B[31mrosso</text>"},
        {"a\tb\x7F" "c", "a\\x09b\\x7Fc"},
        {"a\rb", "a\\x0Db"},                          // a CR not followed by LF stays in the line
        {"\xFF\xC3<", "\\xFF\\xC3<"},                 // not UTF-8, and a character cut short
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
        {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},            // a C1 control, well encoded
        {"\xF0\x9D\x84\x9E chiave", "\xF0\x9D\x84\x9E chiave"},
        {std::string(200, 'y'), std::string(120, 'y') + "..."},
        {x119 + "é", x119 + "..."},                   // never half a character
        {x119 + "\x1B", x119 + "\\x1B"},              // one byte of the line, four shown
        {std::string(130, 'z') + std::string(1, '\0'),
         std::string(120, 'z') + "... (più avanti la riga contiene un carattere NUL)"},
    };
    for (const auto &[line, shown] : cases) {
        // The trace holds the expected excerpt, where control bytes are already escaped; the raw
        // line would carry them into the failure message.
        SCOPED_TRACE(shown);
        EXPECT_EQ(line_excerpt(first_line(line)), shown);
    }
}

TEST(SourceLines, NumberedAsTheEngineReadsThem) {
    const std::string source = "uno\r\ndue\r\n\r\ntre\rx\nquattro\x1A" "cinque\nsei\n";
    struct Case {
        std::uint32_t number;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {1, "uno", true},     {2, "due", true}, {3, "", true},   {4, "tre\rx", true},
        {5, "quattro", true}, {6, "", false},   {99, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        SourceLine line = source_line_in(source.data(), source.size(), c.number);
        // The number asked for comes back even when there is no such line, as with 6 and 99.
        EXPECT_EQ(line.number, c.number);
        EXPECT_EQ(std::string(line.text, line.length), c.text);
        EXPECT_EQ(line.found, c.found);
        EXPECT_FALSE(line.cut);
    }
    const std::string long_line = "a\n" + std::string(source_line_limit + 5, 'b') + "\nc\n";
    SourceLine line = source_line_in(long_line.data(), long_line.size(), 2);
    EXPECT_EQ(line.length, source_line_limit);
    EXPECT_TRUE(line.cut);
}

// Read from a file in pieces, a line comes out as from memory, also where it
// spans two pieces or a CR LF falls across their border.
TEST(SourceLines, FromAFileAsFromMemory) {
    sintesi_test::TempFolder folder("reasons-source-lines");
    ASSERT_FALSE(folder.path.empty());
    std::string source;
    // Line lengths run from 0 to 96 letters and start again, and each third line ends in CR LF.
    // The 40000 bytes hold more than 700 lines, so each number asked for below is a real line.
    for (int i = 0; source.size() < 40000; ++i) source += std::string(i % 97, 'a' + i % 26) + (i % 3 ? "\n" : "\r\n");
    // The CR lands at offset 16383 and the LF at 16384, so a reader that takes 16 KiB at a time
    // gets them in different pieces.
    source.insert(16383, "\r\n");
    const fs::path path = folder / "pagina.svg";
    // Binary mode keeps the line ends as built, and the temporary stream is closed at the end of
    // this statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary) << source;
    for (std::uint32_t number = 1; number < 700; number += 7) {
        SCOPED_TRACE(number);
        SourceLine from_file = read_source_line(path.string().c_str(), number);
        SourceLine from_memory = source_line_in(source.data(), source.size(), number);
        EXPECT_EQ(std::string(from_file.text, from_file.length), std::string(from_memory.text, from_memory.length));
    }
    // A missing file gives a line that is not found, with no other sign of failure; the same value
    // then goes to acquire_reason, which has to do without an excerpt.
    SourceLine unread = read_source_line((folder / "manca.svg").string().c_str(), 1);
    EXPECT_FALSE(unread.found);
    // A line that could not be read again is named without an excerpt.
    EXPECT_EQ(acquire_reason(AcquireNote{0, 5, Refusal::LineNotKept, false}, unread),
              "la riga 5 non può essere conservata nella copia");
}

TEST(LineContent, NamedFromTheTag) {
    // Most lines are named by their tag, and the whole tag name counts: "<g " is a group but
    // "<gx/>" is not. The classed path and polyline are named by their place instead, the first as
    // indented, the second as coming after the element lines, while an indented rect is still a
    // rectangle. A title or comment without its end on the line is said to be left open.
    const std::pair<const char *, const char *> cases[] = {
        {"<image x=\"0\" href=\"data:,\"/>", "un'immagine"},
        {"<text x=\"1\">Allegro</text>", "un testo"},
        {"<g class=\"Note\">", "un gruppo"},
        {"\t<rect width=\"5\"/>", "un rettangolo"},
        {"  <path class=\"Note\" d=\"M0,0\"/>", "un elemento rientrato"},
        {"<polyline class=\"Stem\" points=\"0,0 1,1\"/>", "un elemento dopo le righe degli elementi"},
        {"<style>.Note{fill:red}</style>", "un foglio di stile"},
        {"<?xml-stylesheet href=\"s.css\"?>", "un foglio di stile"},
        {"<clipPath id=\"c\">", "un elemento <clipPath>"},
        {"<gx/>", "un elemento <gx>"},
        {"<title>Sonata", "un elemento <title> lasciato aperto"},
        {"<!-- fine", "un commento lasciato aperto"},
        {"</g>", "un tag di chiusura </g>"},
        {"< 3", "un segno < che non apre alcun elemento"},
        {"Allegro ma non troppo", "del testo fuori dagli elementi"},
    };
    for (const auto &[line, what] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line_content(first_line(line)), what);
    }
}

AcquireNote refused(Refusal refusal, std::uint32_t line) {
    AcquireNote note;
    note.refusal = refusal;
    note.refused_line = line;
    return note;
}

// For a line that cannot be kept the two texts differ in kind: cli quotes the excerpt, desktop
// names the content, so an image line reads there as "un'immagine".
struct RefusalCase {
    AcquireNote note;
    std::string line;     // the text of note.refused_line
    const char *cli;      // sintesi-cli's reason
    const char *desktop;  // the notice's second line
};

// Each way a source is refused, in both programs' words.
TEST(Refusals, EachKindInBothPrograms) {
    // These two notes leave the refusal unset: the error code or the size flag alone must give the
    // reason.
    AcquireNote missing;
    missing.error = ENOENT;
    AcquireNote large;
    large.too_large = true;
    // Ids are compared as numbers: of "12", "007" and "5" the one named is 5, though "12" would
    // come first as text, and "t" is named where no such number stands beside it. A NUL outranks
    // what else could be said of the line, so "<image/>" followed by one is reported for the NUL
    // and not as an image. The lengths 15 and 10 count that NUL.
    const RefusalCase cases[] = {
        {missing, "", "file inesistente", "Impossibile leggere «Preludio.svg»: file inesistente."},
        {large, "", "la sorgente è troppo grande (4 GiB o più)",
         "«Preludio.svg» è troppo grande: una sorgente deve restare sotto i 4 GiB."},
        {refused(Refusal::NotAPage, 0), "", "non è una pagina SVG", "«Preludio.svg» non è una pagina SVG."},
        {refused(Refusal::Truncated, 0), "", "la pagina è troncata: manca </svg>",
         "La pagina «Preludio.svg» è troncata: manca </svg>."},
        {refused(Refusal::CutByCtrlZ, 40), "", "la pagina è troncata alla riga 40 da un carattere Ctrl-Z",
         "La pagina «Preludio.svg» è troncata alla riga 40 da un carattere Ctrl-Z."},
        {refused(Refusal::AlreadyCompact, 4), "<defs>", "è già una copia sintetica",
         "«Preludio.svg» è già una copia sintetica."},
        {refused(Refusal::IdInUse, 2), "<svg id=\"0\" width=\"10\">",
         "la riga 2 porta l'id \"0\", che la copia usa per i suoi contorni condivisi",
         "La riga 2 di «Preludio.svg» porta l'id \"0\", che la copia usa per i suoi contorni condivisi."},
        // The least id in the form of the definitions' ids is the one named.
        {refused(Refusal::IdInUse, 3), "<title id='t'/><desc id = \"12\"/><g id=\"007\"><metadata id=\"5\"/>",
         "la riga 3 porta l'id \"5\", che la copia usa per i suoi contorni condivisi",
         "La riga 3 di «Preludio.svg» porta l'id \"5\", che la copia usa per i suoi contorni condivisi."},
        {refused(Refusal::IdInUse, 3), "<title id='t'/>",
         "la riga 3 porta l'id \"t\", che la copia usa per i suoi contorni condivisi",
         "La riga 3 di «Preludio.svg» porta l'id \"t\", che la copia usa per i suoi contorni condivisi."},
        {refused(Refusal::StyleSheet, 2), "<?xml-stylesheet href=\"s.css\"?>",
         "la riga 2 contiene un foglio di stile, che sceglierebbe gli elementi per classe: "
         "<?xml-stylesheet href=\"s.css\"?>",
         "La riga 2 di «Preludio.svg» contiene un foglio di stile, che sceglierebbe gli elementi per classe: "
         "la copia non può conservarlo."},
        {refused(Refusal::LineNotKept, 109), "<image href=\"data:,\"/>",
         "la riga 109 non può essere conservata nella copia: <image href=\"data:,\"/>",
         "La riga 109 di «Preludio.svg» contiene un'immagine, che la copia non può conservare."},
        {refused(Refusal::LineNotKept, 7), "   <path class=\"Note\" d=\"M0,0\"/>",
         "la riga 7 non può essere conservata nella copia:    <path class=\"Note\" d=\"M0,0\"/>",
         "La riga 7 di «Preludio.svg» contiene un elemento rientrato, che la copia non può conservare."},
        {refused(Refusal::RunLineNotPlain, 5), "<path class='Note' d='M0,0'/>",
         "la riga 5 non può essere conservata nella copia: <path class='Note' d='M0,0'/>",
         "La riga 5 di «Preludio.svg» contiene un elemento scritto in una forma che la copia non sa leggere "
         "(ogni attributo va scritto come nome=\"valore\", dopo uno spazio)."},
        {refused(Refusal::RunLineNotPlain, 5), std::string("<path d=\"M0\0\"/>", 15),
         "la riga 5 non può essere conservata nella copia: <path d=\"M0\\0\"/> (\\0 è un carattere NUL)",
         "La riga 5 di «Preludio.svg» contiene un carattere NUL, che la copia non può conservare."},
        {refused(Refusal::LineNotKept, 4), std::string("<image/>\0<", 10),
         "la riga 4 non può essere conservata nella copia: <image/>\\0< (\\0 è un carattere NUL)",
         "La riga 4 di «Preludio.svg» contiene un carattere NUL, che la copia non può conservare."},
        {refused(Refusal::HeaderOpen, 3), "<g transform=\"scale(2)\">",
         "la riga 3 non può essere conservata nella copia: <g transform=\"scale(2)\">",
         "La riga 3 di «Preludio.svg» chiude o lascia aperto nell'intestazione della pagina un gruppo, "
         "che la copia non può conservare."},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.cli);
        SourceLine line = source_line_in(c.line.data(), c.line.size(), c.note.refused_line ? 1 : 0);
        line.number = c.note.refused_line;
        EXPECT_EQ(acquire_reason(c.note, line), c.cli);
        char *notice = acquire_notice("/musica/Op. 28/Preludio.svg", c.note, line);
        // Must stop the test here: comparing a null pointer with a std::string below would read
        // through it.
        ASSERT_NE(notice, nullptr);
        // The first line is the same for each refusal, so the cases hold just the second. The path
        // passed in has folders, but the notice shows the file name alone.
        EXPECT_EQ(notice, std::string("Acquisizione tags svg fallita.\n") + c.desktop);
        // The caller owns the notice and releases it with free. The check above is an EXPECT, so
        // this is reached after a mismatch too.
        std::free(notice);
    }
}

TEST(WriteFailures, InBothPrograms) {
    struct Case {
        WriteNote note;
        const char *cli;
        const char *desktop;
    };
    // Each note sets a single field, so each text can be traced to one cause.
    WriteNote full;
    full.error = ENOSPC;
    WriteNote denied;
    denied.error = EACCES;
    WriteNote dangling;
    dangling.dangling_link = true;
    WriteNote exists;
    exists.target_exists = true;
    // The desktop text is built around the cli reason, except for the dangling link, which has a
    // sentence of its own.
    const Case cases[] = {
        {full, "spazio esaurito sul dispositivo",
         "Impossibile scrivere «Preludio (sintesi).svg»: spazio esaurito sul dispositivo."},
        {denied, "scrittura non permessa nella cartella o sul file",
         "Impossibile scrivere «Preludio (sintesi).svg»: scrittura non permessa nella cartella o sul file."},
        {dangling, "è un collegamento simbolico a un file inesistente",
         "«Preludio (sintesi).svg» è un collegamento simbolico a un file che non esiste."},
        {exists, "la destinazione esiste già (usare -f per sostituirla)",
         "Impossibile scrivere «Preludio (sintesi).svg»: la destinazione esiste già (usare -f per sostituirla)."},
        // No error noted: only memory can have run out.
        {WriteNote{}, "memoria esaurita", "Impossibile scrivere «Preludio (sintesi).svg»: memoria esaurita."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cli);
        EXPECT_EQ(write_reason(c.note), c.cli);
        char *notice = write_notice("/musica/Preludio (sintesi).svg", c.note);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice, std::string("Scrittura versione sintetica fallita.\n") + c.desktop);
        std::free(notice);
    }
}

// Names reach a terminal or a notice with nothing in them that a terminal
// would act on.
TEST(Names, ShownWithoutControlBytes) {
    // Outside Windows the bytes of a name are taken as UTF-8; on Windows that holds only when the
    // process code page is UTF-8, so the check of the flat sign depends on this flag.
    bool utf8_names = true;
#ifdef _WIN32
    // Names in a process code page other than UTF-8 are converted.
    utf8_names = GetACP() == CP_UTF8;
    if (GetACP() == 1252) {
        // The single byte E9 is "é" in code page 1252 and becomes the two bytes C3 A9 in UTF-8.
        EXPECT_EQ(display_name("Perch\xE9.svg"), "Perch\xC3\xA9.svg");
    }
#endif
    if (utf8_names) {
        EXPECT_EQ(display_name("Sonata in Mi\xE2\x99\xAD.svg"), "Sonata in Mi\xE2\x99\xAD.svg");
    }
    // ESC ] 0 ; up to BEL would set a terminal's title. Both control bytes are ASCII, so this
    // check needs no condition on the code page.
    EXPECT_EQ(display_name("a\x1B]0;titolo\x07.svg"), "a\\x1B]0;titolo\\x07.svg");
    // The target comes first, then the source whose copy already holds it.
    EXPECT_EQ(target_taken_reason("copie/x (sintesi).svg", "uno/x.svg"),
              "la destinazione copie/x (sintesi).svg è già la copia di uno/x.svg");
    AcquireNote note;
    note.error = EACCES;
    // A line feed in the name is escaped as \x0A, so the notice keeps its two lines. The default
    // SourceLine will do, as a read error refuses no line.
    char *notice = acquire_notice("cartella/nuova\nriga.svg", note, SourceLine{});
    ASSERT_NE(notice, nullptr);
    // Both sides are C strings, so STREQ is needed to compare the text; EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(notice, "Acquisizione tags svg fallita.\nImpossibile leggere «nuova\\x0Ariga.svg»: lettura non permessa.");
    std::free(notice);
}

}  // namespace
}  // namespace sintesi
