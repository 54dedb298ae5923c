/*
 * The stand-in kernel: the nine host services over the operating system's
 * files and the C allocator, for running the module outside its host. It
 * also offers what a host needs that the module does not: releasing the
 * palettes the module created, and reading a palette's colours.
 */
#ifndef INGRRLE_STANDIN_KERNEL_H
#define INGRRLE_STANDIN_KERNEL_H

#include <stdint.h>

#include "module/host/kernel.h"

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

/*
 * Streams: a host with a file layer of its own (or an already open file)
 * attaches read, write and seek functions and gets a name back; hostOpen of
 * that name, with either of the module's two flag combinations, gives a
 * handle on the stream, positioned at offset 0. The name carries a random
 * token, so no real path can be taken for it by accident. hostClose of such
 * a handle leaves the stream to its owner. Any functions will do, so a
 * stream can be a file, a caller's virtual file or a view into another
 * stream.
 *
 * read and write return the bytes moved (fewer at the end, -1 on failure),
 * seek sets the absolute position and returns 0 or -1.
 */
typedef struct StandinStreamOps {
    int64_t (*read)(void *user, void *buffer, int64_t count);
    int64_t (*write)(void *user, const void *buffer, int64_t count);
    int32_t (*seek)(void *user, int64_t offset);
} StandinStreamOps;

enum { STANDIN_STREAM_NAME_SIZE = 64 };

/* Attaches a stream; ops and user must stay valid until it is detached.
   Fills name (STANDIN_STREAM_NAME_SIZE bytes) and returns 1, or returns 0
   when the table is full or no random token could be had. */
HOST_API int32_t FLT_CALL standinAttachStream(const StandinStreamOps *ops, void *user, char *name);
/* Detaches the stream of that name; later opens of it fail. */
HOST_API void FLT_CALL standinDetachStream(const char *name);
/* A handle on a stream reads ahead and gathers writes in blocks of its own,
   passed on when a block fills and at hostSeek and hostClose. A write whose
   bytes the stream refused later than the hostWrite that handed them over
   (at the close above all, whose result a module may ignore) is kept:
   1 when one was, since the stream was attached, else 0. */
HOST_API int32_t FLT_CALL standinStreamWriteFailed(const char *name);
/* 32 hexadecimal digits from the system's random source and a NUL in hex
   (33 bytes), for names no one else picks; 1, or 0 when none could be had. */
HOST_API int32_t FLT_CALL standinRandomToken(char *hex);

#ifdef __cplusplus
}
#endif

#endif /* INGRRLE_STANDIN_KERNEL_H */
