// Runs a command and reports its peak resident memory and wall time:
//   peak_memory COMMAND [ARGS...]
// prints "peak_kb=N seconds=S" on standard error and exits with the
// command's exit code (125 when it could not be started).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
        return 125;
    }
    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) return 125;
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(125);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) return 125;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "peak_kb=%ld seconds=%.2f\n", usage.ru_maxrss, seconds);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
