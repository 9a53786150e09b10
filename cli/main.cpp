#include <cstdio>

#ifdef _WIN32
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/cli.h"

#ifdef _WIN32
// Windows' shells hand "*.svg" over as it is typed, leaving each program to
// find the names it matches: the C runtime's start-up code does so when
// this is set, with the system's own matching (which, like dir's, also
// takes "y.svgz" for "*.svg"), and keeps a pattern that matches nothing as
// it is.
extern "C" {
int _dowildcard = -1;
}

// The same start-up step for the arguments in UTF-16, from the C runtime.
struct WideStartInfo {
    int new_mode;
};
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int wildcards, WideStartInfo *info);

namespace {
std::string utf8_of(const wchar_t *wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();
    return text;
}

// Whether the code page carries `wide` exactly, as `narrow`.
bool carried_exactly(const wchar_t *wide, const char *narrow) {
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost) return false;
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, text.data(), size, nullptr, &lost);
    return !lost && std::strcmp(text.c_str(), narrow) == 0;
}

// Before Windows 10 1903 the manifest's UTF-8 code page does not apply:
// the arguments come in the system's code page, each letter it lacks given
// as a look-alike or as "?". "Σta.svg" arrives as "Sta.svg", which may be
// another file, read or replaced in its place. The arguments as typed, in
// UTF-16 and with their patterns expanded alike, tell: the first one that
// the code page cannot carry exactly, in UTF-8, or empty when all survive.
std::string argument_lost_in_code_page(int argc, char **argv) {
    if (GetACP() == CP_UTF8) return {};
    int wide_count = 0;
    wchar_t **wide = nullptr, **env = nullptr;
    WideStartInfo info{0};
    if (__wgetmainargs(&wide_count, &wide, &env, _dowildcard, &info) != 0 || !wide) return {};
    for (int i = 1; i < argc || i < wide_count; ++i) {
        if (i >= wide_count) return argv[i];
        if (i >= argc || !carried_exactly(wide[i], argv[i])) return utf8_of(wide[i]);
    }
    return {};
}

// A console is given each line whole, in UTF-8 as it is: in text mode the C
// library may first read the bytes as its locale's characters and convert
// them again for the console (wine's does: "Perché" came out as "PerchÃ©"),
// and an unbuffered stream hands a character over a byte at a time, which
// the console cannot read as UTF-8. The program flushes each line it
// writes as it goes; what it leaves in the buffer is written as it ends,
// before the console's own code page is restored.
void write_whole_lines_to_console(FILE *stream) {
    DWORD mode = 0;
    if (!GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode)) return;
    _setmode(_fileno(stream), _O_BINARY);
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
}
}  // namespace
#else
// A standard descriptor that the caller left closed is given to the null
// device, opened the other way round so that using it still fails as on a
// closed one. Otherwise the next file the program opens (a source, a copy
// being written) would take its number, and a line meant for standard
// output or error, printed by another conversion, would land in that copy.
// Each open takes the lowest free number: the closed one, as those below it
// are open by then.
namespace {
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0) (void)open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
}

// A reader of standard output that goes away early (`sintesi-cli *.svg |
// head -1`) would otherwise end the process at its next line, in the middle
// of the batch: the files after it unconverted, and a copy that another
// thread was just naming left behind under its temporary name. Ignored, a
// line to a closed pipe is a failed write like any other: the batch goes
// on and its exit code tells that lines were lost.
void keep_going_when_the_reader_leaves() { signal(SIGPIPE, SIG_IGN); }

// A batch converts one file after another on each of its threads. The C
// library would give each page's blocks (its text, its records, its copy)
// back to the system as the file is done and take new ones for the next
// file, and the kernel clears every new page before handing it over: on a
// folder of real pages that was half of the batch's time. Freed blocks
// below 32 MiB, and up to 64 MiB free at the end of the heap, are kept for
// the next file instead; the blocks of larger pages still go back as each
// is freed.
void keep_freed_blocks_for_the_next_file() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}
}  // namespace
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
    // Everything the program writes is UTF-8: its Italian messages, and the
    // names it shows, which come in the process code page and are turned
    // into UTF-8 where that is not UTF-8 already (without the manifest, or
    // before Windows 10 1903). The console shows them so while it runs.
    UINT console_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    write_whole_lines_to_console(stdout);
    write_whole_lines_to_console(stderr);
    int code = 1;
    if (std::string lost = argument_lost_in_code_page(argc, argv); !lost.empty())
        std::fprintf(stderr,
                     "Errore: \"%s\" contiene caratteri che questa versione di Windows non sa passare al "
                     "programma: nessun file è stato letto o scritto. Rinominare il file o la cartella senza "
                     "quei caratteri e riprovare.\n",
                     lost.c_str());
    else
        code = sintesi::run_cli(argc, argv, stdin, stdout, stderr);
    // Written in UTF-8 while the console still reads it so.
    std::fflush(stdout);
    std::fflush(stderr);
    if (console_page) SetConsoleOutputCP(console_page);
    return code;
#else
    hold_standard_descriptors();
    keep_going_when_the_reader_leaves();
    keep_freed_blocks_for_the_next_file();
    return sintesi::run_cli(argc, argv, stdin, stdout, stderr);
#endif
}
