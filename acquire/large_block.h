// Large blocks (a page's text, its records, its copy) are filled from end to
// end: on Linux, huge pages spare most of the page faults, and a block that
// will be filled entirely is faulted in at once rather than page by page.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace sintesi {

inline void advise_large_block(void *block, std::size_t size, bool filled_entirely) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    if (!block || size < 4 * huge) return;
    std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + huge - 1) & ~(huge - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(huge - 1);
    if (end <= begin) return;
    void *at = reinterpret_cast<void *>(begin);
    madvise(at, end - begin, MADV_HUGEPAGE);
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    // Older kernels refuse the request; the block then fills as usual.
    if (filled_entirely) madvise(at, end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
    (void)filled_entirely;
#endif
}

}  // namespace sintesi
