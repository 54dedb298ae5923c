// The page's kernel: the module's nine services over bytes in memory.
#ifndef INGRRLE_VIEWER_MEMORY_KERNEL_H
#define INGRRLE_VIEWER_MEMORY_KERNEL_H

#include <stdint.h>

#include "module/host/kernel.h"

enum { MEMORY_RANGE_NAME_SIZE = 32 };

// Makes `frontLength` bytes of `front` (null for none) followed by `length`
// bytes of `bytes` a file that hostOpen opens by the name written to
// `name` (MEMORY_RANGE_NAME_SIZE bytes). Both must stay valid until the
// range is detached. 1 on success, 0 when every slot is taken.
int32_t memoryAttach(const uint8_t *front, uint32_t frontLength, const uint8_t *bytes, uint32_t length, char *name);
// Forgets the range of that name and closes its handles.
void memoryDetach(const char *name);
// Gives back a palette hostCreatePalette made.
void memoryFreePalette(FltPalette palette);

#endif
