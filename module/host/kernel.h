/*
 * The nine host kernel services the module does all its file access,
 * allocation and palette creation through. Only declarations live here: the
 * build links the module against the host's kernel on Windows (imported by
 * ordinal, see kernel.def), or against a stand-in elsewhere.
 *
 * What the module relies on:
 *   hostOpen   handle >= 0 on success, negative on failure
 *   hostRead   bytes read, never more than asked; 0 at end of file; -1 on error
 *   hostWrite  bytes written; anything but the count asked is a failure
 *   hostSeek   only origin 0 (from the start) is used; result not examined
 *   hostAlloc  a block of the size asked, or null; content undefined
 *   hostFree   never given null; result not examined
 */
#ifndef INGRRLE_HOST_KERNEL_H
#define INGRRLE_HOST_KERNEL_H

#include <stdint.h>

#include "module/interface/ingrrle.h"

/* Exported as the module's entry points are: on Windows through the
   kernel's module-definition file, by ordinal, so that the import
   library's thunks reach the host's kernel or a test kernel alike. */
#define HOST_API FLT_EXPORT

/* Open flags and permission modes, as Microsoft's C runtime defines them. */
enum {
    HOST_O_RDONLY = 0x0000,
    HOST_O_RDWR = 0x0002,
    HOST_O_CREAT = 0x0100,
    HOST_O_TRUNC = 0x0200,
    HOST_O_BINARY = 0x8000,
    HOST_S_IWRITE = 0x0080,
    HOST_S_IREAD = 0x0100,

    HOST_OPEN_READ_FLAGS = HOST_O_BINARY | HOST_O_RDONLY,                            /* 0x8000 */
    HOST_OPEN_READ_MODE = HOST_S_IREAD,                                              /* 0x100 */
    HOST_OPEN_CREATE_FLAGS = HOST_O_BINARY | HOST_O_TRUNC | HOST_O_CREAT | HOST_O_RDWR, /* 0x8302 */
    HOST_OPEN_CREATE_MODE = HOST_S_IWRITE,                                           /* 0x80 */

    HOST_SEEK_SET = 0,
    HOST_PALETTE_ENTRIES = 2
};

#ifdef __cplusplus
extern "C" {
#endif

HOST_API int32_t FLT_CALL hostOpen(const char *fileName, int32_t flags, int32_t mode);   /* 189 */
HOST_API int32_t FLT_CALL hostClose(int32_t handle);                                     /* 188 */
HOST_API int32_t FLT_CALL hostRead(int32_t handle, void *buffer, uint32_t count);        /* 190 */
HOST_API int32_t FLT_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin);      /* 191 */
HOST_API int32_t FLT_CALL hostWrite(int32_t handle, const void *buffer, uint32_t count); /* 192 */
HOST_API void *FLT_CALL hostAlloc(uint32_t size);                                        /* 174 */
HOST_API int32_t FLT_CALL hostFree(void *block);                                         /* 179 */
/* colours: entryCount entries of 4 bytes, three components and a zero byte. */
HOST_API FltPalette FLT_CALL hostCreatePalette(const uint8_t *colours, int32_t entryCount); /* 163 */
HOST_API int32_t FLT_CALL hostPrepareForSave(void *unused, HostBitmap *bitmap, int32_t zero); /* 221 */

#ifdef __cplusplus
}
#endif

#endif /* INGRRLE_HOST_KERNEL_H */
