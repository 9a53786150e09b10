// glibc's own allocator entry points, which the counting allocators of the
// fault tests call once they have decided to let an allocation through.
#pragma once

#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
}
