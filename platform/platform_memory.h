// Aligned memory on Linux and Windows: a header of its own, in C's
// headers only, for code that other builds compile without the rest of the
// platform seam (the tile tests, the browser viewer's WebAssembly).
#ifndef INGRRLE_BRIDGE_PLATFORM_MEMORY_H
#define INGRRLE_BRIDGE_PLATFORM_MEMORY_H

#include <stddef.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <malloc.h>
#endif

// Memory aligned to alignment (a power of two; size a multiple of it),
// released by platformAlignedFree.
inline void *platformAlignedAlloc(size_t alignment, size_t size) {
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    return aligned_alloc(alignment, size);
#endif
}

inline void platformAlignedFree(void *block) {
#if defined(_WIN32)
    _aligned_free(block);
#else
    free(block);
#endif
}

#endif
