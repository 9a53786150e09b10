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
    "  --bytes N       invece di --records: aggiunge righe finche' la pagina\n"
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

bool read_count(const char *text, std::uint64_t *value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    sintesi::PageOptions opt;
    const char *output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        std::uint64_t *count = nullptr;
        if (std::strcmp(a, "--records") == 0) count = &opt.records;
        else if (std::strcmp(a, "--bytes") == 0) count = &opt.bytes;
        else if (std::strcmp(a, "--distinct") == 0) count = &opt.distinct;
        else if (std::strcmp(a, "--seed") == 0) count = &opt.seed;
        if (count != nullptr) {
            if (i + 1 >= argc || !read_count(argv[i + 1], count)) {
                std::fprintf(stderr, "sintesi-make-page: %s richiede un numero intero non negativo\n", a);
                return 2;
            }
            ++i;
            continue;
        }
        if (std::strcmp(a, "--background") == 0) opt.background = true;
        else if (std::strcmp(a, "--colours") == 0) opt.colours = true;
        else if (std::strcmp(a, "--fill-none") == 0) opt.fill_none = true;
        else if (std::strcmp(a, "--dashes") == 0) opt.dashes = true;
        else if (std::strcmp(a, "--missing") == 0) opt.missing = true;
        else if (std::strcmp(a, "--unclassed") == 0) opt.unclassed = true;
        else if (std::strcmp(a, "--crlf") == 0) opt.crlf = true;
        else if (std::strcmp(a, "-o") == 0 && i + 1 < argc) output = argv[++i];
        else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(usage_text, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "sintesi-make-page: opzione sconosciuta: %s\n\n%s", a, usage_text);
            return 2;
        }
    }
    std::FILE *out = stdout;
    if (output != nullptr) {
        out = std::fopen(output, "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "sintesi-make-page: impossibile creare %s: %s\n", output, std::strerror(errno));
            return 1;
        }
    }
    int ok = sintesi::generate_page(opt, out);
    if (output != nullptr && std::fclose(out) != 0) ok = 0;
    if (!ok) {
        std::fprintf(stderr, "sintesi-make-page: scrittura della pagina fallita\n");
        return 1;
    }
    return 0;
}
