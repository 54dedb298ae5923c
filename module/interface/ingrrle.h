/*
 * ingrrle: a filter module that reads and writes Intergraph raster files of
 * header type 0x0908 and data type 9 (run-length encoded, one bit per pixel).
 *
 * This is the only header a host needs. It declares the records the host
 * hands in, the callbacks the module calls back, the result codes and the
 * four exported entry points.
 *
 * Record layout. Every record is packed: fields follow one another with no
 * alignment gaps, integers are little-endian, and the byte ranges that belong
 * to the host are spelled out as reserved arrays the module never touches.
 * In the 32-bit build (the one a host loads) every pointer, handle and
 * function pointer is 4 bytes and every field sits at its published offset;
 * that is checked at compile time at the end of this header. A 64-bit build
 * keeps the same fields in the same order, still packed, with only the
 * pointer, handle and function-pointer fields widened to 8 bytes, so the
 * offsets behind the first such field move accordingly. 32-bit value fields
 * (callbackData, callbackParam, conversionSlot, ...) stay 32 bits everywhere.
 */
#ifndef INGRRLE_H
#define INGRRLE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define FLT_CALL __cdecl
#  define FLT_WINAPI __stdcall
#  define FLT_EXPORT /* exported through the module-definition file */
#else
#  define FLT_CALL
#  define FLT_WINAPI
#  define FLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. FLT_OK is success; negative values are failures. */
enum {
    FLT_OK = 1,
    FLT_NO_MEMORY = -1,
    FLT_WRITE_ERROR = -5,
    FLT_READ_ERROR = -7,
    FLT_NO_FILE_NAME = -8,
    FLT_BAD_FORMAT = -9,
    FLT_OPEN_ERROR = -10,
    FLT_CREATE_ERROR = -14,
    FLT_BAD_BITS_PER_PIXEL = -27,
    /* The decoder's "chunk used up, rows remain", for its own tests: no
       entry point returns it, so a host never needs to test for it. */
    FLT_NEED_MORE = 105
};

enum {
    FORMAT_CODE = 122,   /* reported in FileInfo.formatCode */
    ROW_FLAGS_BASE = 3,  /* set in every RowCallback flags argument */
    ROW_FIRST = 4,       /* added for row index 0 */
    ROW_LAST = 8         /* added for row index height - 1 */
};

/* A file handle as the kernel's hostOpen returns it: 0 or greater is open. */
typedef intptr_t FltFileHandle;
/* An opaque palette handle made by the kernel; the bitmap keeps it. */
typedef void *FltPalette;

#pragma pack(push, 1)

typedef struct HostBitmap {
    uint8_t reserved0[8];
    int32_t width;          /* pixels per row */
    int32_t height;         /* rows */
    uint8_t reserved16[4];
    uint32_t bytesPerLine;  /* size of a row buffer handed to RowCallback */
    uint8_t reserved24[16];
    FltPalette palette;     /* set by a load */
    uint32_t auxWord1;      /* cleared by a load; a save reads it */
    uint32_t auxWord2;      /* cleared by a load */
} HostBitmap;

typedef struct FileInfo {
    uint32_t formatCode;
    uint8_t reserved4[16];
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint8_t reserved32[4];
    uint32_t imageSize;          /* rows padded to a multiple of 4 bytes */
    char compressionName[20];
    uint32_t auxInfo1;
    uint32_t auxInfo2;
} FileInfo;

typedef struct InfoRequest {
    uint8_t reserved0[4];
    FltFileHandle fileHandle;    /* opened and kept open by the host */
    FileInfo *fileInfo;
} InfoRequest;

/*
 * Called once per decoded row, in file order. Return FLT_OK to go on; a
 * negative value stops the load and is returned by fltLoad; any other value
 * stops it with FLT_BAD_FORMAT. The row buffer is valid during the call only.
 */
typedef int32_t (FLT_CALL *RowCallback)(uint32_t callbackData, HostBitmap *bitmap,
                                        uint8_t *row, int32_t flags, int32_t rowIndex,
                                        int32_t rowCount, uint32_t callbackParam);

typedef struct LoadRequest {
    const char *fileName;
    HostBitmap *bitmap;
    RowCallback rowCallback;
    uint32_t callbackParam;
    uint8_t reserved16[72];
    uint32_t callbackData;
} LoadRequest;

/*
 * The host's reduction of its bitmap to one bit per pixel. BeginConversion
 * stores, through the three slot addresses, a converted bitmap record (only
 * its width and height are read), a one-row buffer that GetRow fills and a
 * colour record whose bytes 8..10 are one colour's components. A result of 1
 * or more is success. EndConversion is called exactly once per
 * BeginConversion; its result is ignored.
 */
typedef int32_t (FLT_CALL *BeginConversion)(HostBitmap *bitmap, HostBitmap **convertedBitmap,
                                            int32_t bitsPerPixel, uint32_t *conversionSlot,
                                            uint8_t **convertedRow, int32_t one,
                                            uint32_t conversionArg1, uint32_t conversionArg2,
                                            uint8_t **colourRecord);
typedef int32_t (FLT_CALL *EndConversion)(HostBitmap *bitmap, HostBitmap **convertedBitmap,
                                          uint32_t *conversionSlot, uint8_t **convertedRow,
                                          uint8_t **colourRecord);
typedef int32_t (FLT_CALL *GetRow)(HostBitmap *bitmap, HostBitmap *convertedBitmap,
                                   uint8_t *convertedRow, int32_t rowIndex, int32_t rowCount,
                                   uint32_t conversionSlot, uint32_t conversionArg1,
                                   uint32_t conversionArg2, uint8_t *colourRecord);

typedef struct SaveRequest {
    const char *fileName;
    HostBitmap *bitmap;
    int32_t bitsPerPixel;
    uint8_t reserved12[4];
    uint32_t conversionSlot;
    uint32_t conversionArg1;
    uint32_t conversionArg2;
    uint8_t reserved28[1395];
    BeginConversion beginConversion;
    EndConversion endConversion;
    GetRow getRow;
} SaveRequest;

#pragma pack(pop)

/* Library load and unload notification: returns 1 and does nothing else. */
FLT_EXPORT int32_t FLT_WINAPI DllMain(void *module, uint32_t reason, void *reserved);
/* Probe a file the host has opened; fills FileInfo only on success. */
FLT_EXPORT int32_t FLT_CALL fltInfo(InfoRequest *request);
/* Load the named file into the host's prepared bitmap, row by row. */
FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest *request);
/* Save the host's bitmap, reduced to one bit per pixel, to a new file. */
FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest *request);

#ifdef __cplusplus
}
#endif

/* The published byte layout, checked wherever pointers are 4 bytes wide. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#  ifdef __cplusplus
#    define FLT_LAYOUT_CHECK(cond) static_assert(cond, #cond)
#  else
#    define FLT_LAYOUT_CHECK(cond) _Static_assert(cond, #cond)
#  endif
FLT_LAYOUT_CHECK(offsetof(InfoRequest, fileHandle) == 4);
FLT_LAYOUT_CHECK(offsetof(InfoRequest, fileInfo) == 8);
FLT_LAYOUT_CHECK(sizeof(InfoRequest) == 12);
FLT_LAYOUT_CHECK(offsetof(FileInfo, formatCode) == 0);
FLT_LAYOUT_CHECK(offsetof(FileInfo, width) == 20);
FLT_LAYOUT_CHECK(offsetof(FileInfo, height) == 24);
FLT_LAYOUT_CHECK(offsetof(FileInfo, bitsPerPixel) == 28);
FLT_LAYOUT_CHECK(offsetof(FileInfo, imageSize) == 36);
FLT_LAYOUT_CHECK(offsetof(FileInfo, compressionName) == 40);
FLT_LAYOUT_CHECK(offsetof(FileInfo, auxInfo1) == 60);
FLT_LAYOUT_CHECK(offsetof(FileInfo, auxInfo2) == 64);
FLT_LAYOUT_CHECK(sizeof(FileInfo) == 68);
FLT_LAYOUT_CHECK(offsetof(LoadRequest, fileName) == 0);
FLT_LAYOUT_CHECK(offsetof(LoadRequest, bitmap) == 4);
FLT_LAYOUT_CHECK(offsetof(LoadRequest, rowCallback) == 8);
FLT_LAYOUT_CHECK(offsetof(LoadRequest, callbackParam) == 12);
FLT_LAYOUT_CHECK(offsetof(LoadRequest, callbackData) == 88);
FLT_LAYOUT_CHECK(sizeof(LoadRequest) == 92);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, fileName) == 0);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, bitmap) == 4);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, bitsPerPixel) == 8);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, conversionSlot) == 16);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, conversionArg1) == 20);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, conversionArg2) == 24);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, beginConversion) == 1423);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, endConversion) == 1427);
FLT_LAYOUT_CHECK(offsetof(SaveRequest, getRow) == 1431);
FLT_LAYOUT_CHECK(sizeof(SaveRequest) == 1435);
FLT_LAYOUT_CHECK(offsetof(HostBitmap, width) == 8);
FLT_LAYOUT_CHECK(offsetof(HostBitmap, height) == 12);
FLT_LAYOUT_CHECK(offsetof(HostBitmap, bytesPerLine) == 20);
FLT_LAYOUT_CHECK(offsetof(HostBitmap, palette) == 40);
FLT_LAYOUT_CHECK(offsetof(HostBitmap, auxWord1) == 44);
FLT_LAYOUT_CHECK(offsetof(HostBitmap, auxWord2) == 48);
FLT_LAYOUT_CHECK(sizeof(HostBitmap) == 52);
#  undef FLT_LAYOUT_CHECK
#endif

#endif /* INGRRLE_H */
