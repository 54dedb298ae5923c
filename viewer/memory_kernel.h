// The page's kernel: the module's nine services over bytes in memory,
// the page's or the module's own.
#ifndef INGRRLE_VIEWER_MEMORY_KERNEL_H
#define INGRRLE_VIEWER_MEMORY_KERNEL_H

#include <stdint.h>

#include "module/host/kernel.h"

enum { MEMORY_RANGE_NAME_SIZE = 32 };

// Where a range's body comes from: count bytes from offset into out, all
// of them (the range never asks past its length).
typedef struct RangeBody {
    void (*read)(void *user, uint32_t offset, uint8_t *out, uint32_t count);
    void *user;
    uint32_t offset;  // of the body's first byte in what read reads
    uint32_t length;
} RangeBody;

// Makes `frontLength` bytes of `front` (null for none) followed by the
// body a file that hostOpen opens by the name written to `name`
// (MEMORY_RANGE_NAME_SIZE bytes). front and the body's user must stay
// valid until the range is detached. 1 on success, 0 when every slot is
// taken.
int32_t memoryAttach(const uint8_t *front, uint32_t frontLength, const RangeBody *body, char *name);
// Forgets the range of that name and closes its handles.
void memoryDetach(const char *name);
// Gives back a palette hostCreatePalette made.
void memoryFreePalette(FltPalette palette);

#endif
