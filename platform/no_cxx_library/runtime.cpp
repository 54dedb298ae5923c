// new and delete over the C allocator, for the build with no C++ library
// (see README). Every new of the code built so is the nothrow kind, which
// answers null when memory runs out; the plain kind cannot throw here, so
// it stops the program instead.
#include <stdlib.h>

#include <new>

namespace std {
const nothrow_t nothrow{};
}

void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return malloc(size != 0 ? size : 1);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return malloc(size != 0 ? size : 1);
}

void *operator new(size_t size) {
    void *block = malloc(size != 0 ? size : 1);
    if (block == nullptr) abort();
    return block;
}

void operator delete(void *block) noexcept {
    free(block);
}

void operator delete[](void *block) noexcept {
    free(block);
}

void operator delete(void *block, size_t) noexcept {
    free(block);
}

void operator delete[](void *block, size_t) noexcept {
    free(block);
}
