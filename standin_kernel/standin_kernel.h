/*
 * The stand-in kernel: the nine host services over the operating system's
 * files and the C allocator, for running the module outside its host. It
 * also offers what a host needs that the module does not: releasing the
 * palettes the module created, and reading a palette's colours.
 */
#ifndef INGRRLE_STANDIN_KERNEL_H
#define INGRRLE_STANDIN_KERNEL_H

#include <stdint.h>

#include "host/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What hostAlloc has handed out and not yet had back, over the process. */
typedef struct StandinLedger {
    int64_t liveBytes;
    int64_t liveBlocks;
    int64_t peakBytes;  /* most live bytes since the last reset */
} StandinLedger;
HOST_API void FLT_CALL standinAllocationLedger(StandinLedger *ledger);
HOST_API void FLT_CALL standinResetAllocationPeak(void);

/* Frees a palette made by hostCreatePalette; null is ignored. */
HOST_API void FLT_CALL standinFreePalette(FltPalette palette);
/* Number of entries of a palette, and a pointer to its 4-byte entries. */
HOST_API int32_t FLT_CALL standinPaletteEntries(FltPalette palette, const uint8_t **colours);

#ifdef __cplusplus
}
#endif

#endif /* INGRRLE_STANDIN_KERNEL_H */
