// Preloaded into sintesi-cli (LD_PRELOAD) to fail its k-th allocation:
//   SINTESI_FAIL_AT=k     the allocation to fail (1-based; unset: none)
//   SINTESI_ALLOC_REPORT  file that receives, at exit, "allocations N
//                         failed 0|1 outstanding M"
// Only allocations made by the program's own code (the companion and the
// engine linked into it) are counted: those of the C and C++ libraries'
// start-up and shut-down are not the program's to handle.
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "libc_alloc.h"

namespace {

std::uintptr_t program_low = 0, program_high = 0;
long fail_at = -1;
std::atomic<long> count{0};
std::atomic<bool> failed{false};
bool ready = false;

// Blocks the program took and has not freed.
constexpr std::size_t slots = 1 << 20;
void **live = nullptr;
long outstanding = 0;
std::mutex live_lock;

std::size_t slot_of(void *p) { return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 44; }

void track(void *p) {
    if (!p || !live) return;
    std::lock_guard<std::mutex> hold(live_lock);
    for (std::size_t i = slot_of(p);; i = (i + 1) & (slots - 1))
        if (!live[i] || live[i] == reinterpret_cast<void *>(1)) {
            live[i] = p;
            ++outstanding;
            return;
        }
}

void untrack(void *p) {
    if (!p || !live) return;
    std::lock_guard<std::mutex> hold(live_lock);
    for (std::size_t i = slot_of(p); live[i]; i = (i + 1) & (slots - 1))
        if (live[i] == p) {
            live[i] = reinterpret_cast<void *>(1);
            --outstanding;
            return;
        }
}

int find_program(dl_phdr_info *info, std::size_t, void *) {
    // The first object is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
        std::uintptr_t lo = info->dlpi_addr + h.p_vaddr, hi = lo + h.p_memsz;
        if (!program_low || lo < program_low) program_low = lo;
        if (hi > program_high) program_high = hi;
    }
    return 1;
}

__attribute__((constructor)) void start() {
    dl_iterate_phdr(find_program, nullptr);
    if (const char *k = std::getenv("SINTESI_FAIL_AT")) fail_at = std::strtol(k, nullptr, 10);
    live = static_cast<void **>(__libc_calloc(slots, sizeof(void *)));
    ready = true;
}

__attribute__((destructor)) void finish() {
    const char *report = std::getenv("SINTESI_ALLOC_REPORT");
    if (!report) return;
    ready = false;
    if (std::FILE *f = std::fopen(report, "w")) {
        std::fprintf(f, "allocations %ld failed %d outstanding %ld\n", count.load(), failed.load() ? 1 : 0,
                     outstanding);
        std::fclose(f);
    }
}

bool mine(void *caller) {
    auto a = reinterpret_cast<std::uintptr_t>(caller);
    return ready && a >= program_low && a < program_high;
}

bool take(void *caller) {
    if (!mine(caller)) return false;
    if (++count != fail_at) return false;
    failed = true;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" void *malloc(std::size_t n) {
    void *caller = __builtin_return_address(0);
    if (take(caller)) return nullptr;
    void *p = __libc_malloc(n);
    if (mine(caller)) track(p);
    return p;
}

extern "C" void *calloc(std::size_t n, std::size_t size) {
    void *caller = __builtin_return_address(0);
    if (take(caller)) return nullptr;
    void *p = __libc_calloc(n, size);
    if (mine(caller)) track(p);
    return p;
}

extern "C" void *realloc(void *old, std::size_t n) {
    void *caller = __builtin_return_address(0);
    if (take(caller)) return nullptr;
    void *p = __libc_realloc(old, n);
    if (p || n == 0) untrack(old);
    if (mine(caller)) track(p);
    return p;
}

extern "C" void free(void *p) {
    untrack(p);
    __libc_free(p);
}
