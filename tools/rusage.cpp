// sintesi-rusage COMMAND [ARG...]: runs the command and prints on standard
// error what it cost, one "name value" line each: its peak resident set size
// (picco_memoria_kB), its wall time (secondi), its CPU time in user and in
// kernel mode (tempo_utente_s, tempo_sistema_s) and its minor page faults
// (fault_minori). The large-page tests print the peak memory of their
// conversions with it, and the benchmarks tell the program's own work from
// the kernel's. Exits with the command's exit code, 125 when it could not
// be started.

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

double seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Uso: sintesi-rusage COMANDO [ARGOMENTI...]\n");
        return 125;
    }
    const auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 125;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(125);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 125;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "picco_memoria_kB %ld\nsecondi %.3f\ntempo_utente_s %.3f\ntempo_sistema_s %.3f\nfault_minori %ld\n",
                 usage.ru_maxrss, wall, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_minflt);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
