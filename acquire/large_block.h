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
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21, page = 4096;
    if (!block || size < 4 * huge) return;
    // The advice covers the block's whole pages: a large block is a mapping
    // of its own, and advice on only part of it would split the mapping,
    // after which growing the block (realloc) can no longer move its pages
    // but must copy them.
    std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size + page - 1) & ~(page - 1);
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
