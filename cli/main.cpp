#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/cli.h"

int main(int argc, char **argv) {
#ifdef _WIN32
    // The messages are UTF-8 (Italian accents): the console shows them as
    // such while the program runs.
    UINT console_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    int code = sintesi::run_cli(argc, argv, stdin, stdout, stderr);
    if (console_page) SetConsoleOutputCP(console_page);
    return code;
#else
    return sintesi::run_cli(argc, argv, stdin, stdout, stderr);
#endif
}
