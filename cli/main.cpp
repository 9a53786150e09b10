#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/cli.h"

int main(int argc, char **argv) {
#ifdef _WIN32
    // Everything the program writes is UTF-8: its Italian messages, and the
    // names it shows, which come in the process code page and are turned
    // into UTF-8 where that is not UTF-8 already (without the manifest, or
    // before Windows 10 1903). The console shows them so while it runs.
    UINT console_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    int code = sintesi::run_cli(argc, argv, stdin, stdout, stderr);
    if (console_page) SetConsoleOutputCP(console_page);
    return code;
#else
    return sintesi::run_cli(argc, argv, stdin, stdout, stderr);
#endif
}
