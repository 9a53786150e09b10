// sintesi-make-page: writes a synthetic page of music notation, shaped like
// the pages the notation program exports, for tests and benchmarks.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/page_generator.h"

namespace {

const char usage_text[] =
    "Uso: sintesi-make-page [opzioni] [-o FILE]\n"
    "Scrive una pagina SVG di notazione musicale generata (sullo standard output\n"
    "o nel FILE indicato con -o).\n"
    "\n"
    "  --records N     righe di elementi (predefinito 400)\n"
    "  --bytes N       invece di --records: aggiunge righe finché la pagina\n"
    "                  raggiunge circa N byte\n"
    "  --distinct K    profili di glifo condivisibili distinti (predefinito 12)\n"
    "  --seed S        seme casuale (predefinito 1)\n"
    "  --background    prima riga: sfondo bianco grande quanto la pagina\n"
    "  --colours       alcune teste, gambi e travi colorati\n"
    "  --fill-none     triangoli con fill=\"none\" e contorno\n"
    "  --dashes        tratteggi e stroke-miterlimit su alcune linee\n"
    "  --missing       ad alcuni elementi mancano stroke-width, stroke o fill\n"
    "  --unclassed     alcuni elementi con classi fuori tabella (Lyrics, ...)\n"
    "  --crlf          fine riga CR LF\n"
    "  -o FILE         scrive nel FILE invece che sullo standard output\n"
    "  --help          mostra questo aiuto\n";

// Reads a whole decimal number; on failure the value is left untouched.
bool read_count(const char *text, std::uint64_t *value) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge count, so the
    // first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // strtoull reports overflow through errno but does not clear it on success, so an older error
    // would otherwise be taken for one here.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    // The number must reach the end of the text: "12x" stops at the x and is refused.
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

// Reads the options into `opt` and `output`: -1 to go on, else the exit code.
int read_options(int argc, char **argv, sintesi::PageOptions *opt, const char **output) {
    // Options that take a number, each tied to its field by a member pointer, so a new one needs
    // only a row here. When bytes is above 0 the generator goes by it and ignores records.
    const struct {
        const char *name;
        std::uint64_t sintesi::PageOptions::*field;
    } counts[] = {{"--records", &sintesi::PageOptions::records},
                  {"--bytes", &sintesi::PageOptions::bytes},
                  {"--distinct", &sintesi::PageOptions::distinct},
                  {"--seed", &sintesi::PageOptions::seed}};
    // Options that only switch a field on; none can switch it off again.
    const struct {
        const char *name;
        bool sintesi::PageOptions::*field;
    } flags[] = {{"--background", &sintesi::PageOptions::background}, {"--colours", &sintesi::PageOptions::colours},
                 {"--fill-none", &sintesi::PageOptions::fill_none},   {"--dashes", &sintesi::PageOptions::dashes},
                 {"--missing", &sintesi::PageOptions::missing},       {"--unclassed", &sintesi::PageOptions::unclassed},
                 {"--crlf", &sintesi::PageOptions::crlf}};
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        bool known = false;
        for (const auto &c : counts) {
            if (std::strcmp(a, c.name) != 0) continue;
            // The next argument is taken as the value whatever it looks like, so "--records
            // --crlf" fails here. A repeated option keeps its last value.
            if (i + 1 >= argc || !read_count(argv[i + 1], &(opt->*c.field))) {
                std::fprintf(stderr, "sintesi-make-page: %s richiede un numero intero non negativo\n", a);
                return 2;
            }
            // Steps over the value, which would otherwise be read as an option of its own.
            ++i;
            known = true;
        }
        for (const auto &f : flags)
            if (std::strcmp(a, f.name) == 0) known = opt->*f.field = true;
        if (known) continue;
        // A final -o with no name after it does not match here and ends up as an unknown option.
        if (std::strcmp(a, "-o") == 0 && i + 1 < argc) {
            *output = argv[++i];
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            // Arguments are handled from left to right, so an error before --help still wins, and
            // nothing after it is read.
            std::fputs(usage_text, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "sintesi-make-page: opzione sconosciuta: %s\n\n%s", a, usage_text);
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    sintesi::PageOptions opt;
    const char *output = nullptr;
    // Any code from 0 up ends the program before a file is created.
    if (int code = read_options(argc, argv, &opt, &output); code >= 0) return code;
    std::FILE *out = stdout;
    if (output != nullptr) {
        // Binary mode, because the generator writes its own line ends; text mode on Windows would
        // turn the CR LF of --crlf into CR CR LF.
        out = std::fopen(output, "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "sintesi-make-page: impossibile creare %s: %s\n", output, std::strerror(errno));
            return 1;
        }
    }
    int ok = sintesi::generate_page(opt, out);
    // Buffered bytes may fail to reach the disk only at closing, so that result counts too. The
    // file is closed even when generation failed, while standard output is left open.
    if (output != nullptr && std::fclose(out) != 0) ok = 0;
    if (!ok) {
        std::fprintf(stderr, "sintesi-make-page: scrittura della pagina fallita\n");
        return 1;
    }
    return 0;
}
