/*
 * Converting one file as the ingrrle program does, for hosts that load a
 * shared library (libingrrle_convert.so) rather than run the program: a
 * plain C interface over the converter library.
 *
 * Every output goes through a temporary file in the output's folder,
 * renamed into place only when complete: a failed conversion leaves what
 * was at the output path as it was, and nothing new. The calls keep no
 * state between them and may be made from several threads at once.
 */
#ifndef INGRRLE_CONVERTER_INGRRLE_CONVERT_H
#define INGRRLE_CONVERTER_INGRRLE_CONVERT_H

#include <stddef.h>
#include <stdint.h>

/* The calls are what the shared library exports (it is built with
   everything else hidden); the library is built for Linux only. */
#define ICV_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Results: ICV_OK or one of these, apart from the host layer's (IHL_) and
   the module's (FLT_) codes. */
enum {
    ICV_OK = 1,
    /* The input is not a file this conversion reads, or it is damaged. */
    ICV_BAD_INPUT = -2001,
    /* A file could not be opened, created, written or renamed. */
    ICV_FILE_SYSTEM = -2002,
    /* An argument the program would refuse as a usage error: an unknown
       format, a threshold or resolution out of range, an encode output
       named as an image. */
    ICV_BAD_ARGUMENT = -2003,
    /* The output is the input (the same file, whatever the names). */
    ICV_SAME_FILE = -2004,
    /* A result buffer too small for what it must hold. */
    ICV_TOO_SMALL = -2005,
    /* The memory a conversion needs was not to be had. */
    ICV_NO_MEMORY = -2006
};

typedef struct IcvResult {
    int32_t code;        /* the result the call returned */
    int32_t systemError; /* errno of a failed file-system call, else 0 */
    /* NUL-terminated: the line the program prints for this failure, without
       its newline ("IN: why"); empty on success. */
    char message[1024];
} IcvResult;

/* Converts `src` to `dst`.
   `format` is the output's: "png", "tif" (or "tiff"), "pbm" or "pdf" decode
   a type-9 file into that format; "rle" encodes a PNG, TIFF, PBM, PGM, PPM or PAM
   image.
   Null takes it from dst's extension, as the program does: an image
   extension decodes, any other name encodes.
   `threshold` (0 to 256) is encode's: pixels darker than it become black
   unless the input is bilevel already. `dpi` > 0 is the image's resolution
   whatever the input says (1 to 100000 to decode, 1 to 32767 to encode);
   0 keeps the input's.
   Georeferencing travels as the program's does by default: a TIFF output
   is a GeoTIFF where the header's matrix places the image, and encode
   stores a GeoTIFF's tags, or a world file beside the input, in the
   matrix. No world file is written.
   The output's bytes are the program's for the same input and settings.
   Returns ICV_OK or one of the negative results above, also in
   result->code. */
ICV_API int32_t icvConvertFile(const char *src, const char *dst, const char *format, int32_t threshold, double dpi,
                               IcvResult *result);
/* The same with a pixel budget of the caller's (the program's --max-pixels;
   icvConvertFile's is IHL_DEFAULT_MAX_PIXELS): images that must be decoded
   whole and tiled files of more pixels are refused (ICV_BAD_INPUT) before
   anything is allocated for them; 0 sets no limit. */
ICV_API int32_t icvConvertFileWithin(const char *src, const char *dst, const char *format, int32_t threshold,
                                     double dpi, int64_t maxPixels, IcvResult *result);

/* Flags of icvConvertFileWith. */
enum {
    /* Foreground and background swapped, as the program's --invert. */
    ICV_INVERT = 1
};

/* icvConvertFileWithin with `flags`, a sum of the ICV_ flags above
   (ICV_BAD_ARGUMENT for a flag it does not know), and, to decode into a
   PNG, `previewSide` > 0 for a greyscale preview whose longer side is that
   many pixels (1 to 65535), as the program's --preview; 0 for the image
   itself. */
ICV_API int32_t icvConvertFileWith(const char *src, const char *dst, const char *format, int32_t threshold,
                                   double dpi, int64_t maxPixels, int32_t flags, int32_t previewSide,
                                   IcvResult *result);

/* Whether the batch of `command` ("decode" or "encode") takes the file at
   `path` from a folder it walks (the program's -r): 1 if its content is of
   a kind the command reads, 0 if not, minus the system's error number
   (-errno) when it cannot be read. */
ICV_API int32_t icvTakesFile(const char *path, const char *command);

/* DIR/NAME.EXTENSION, the output the program's -o DIR writes for `src`,
   into `path` (of `size` bytes, NUL-terminated). ICV_OK, or ICV_TOO_SMALL
   (path then empty). */
ICV_API int32_t icvBatchOutputPath(const char *dir, const char *src, const char *extension, char *path, size_t size);

/* Removes every temporary file of the process's conversions still under
   way. Async-signal-safe: for a host's signal handler. */
ICV_API void icvRemoveTemporaryFiles(void);

#ifdef __cplusplus
}
#endif

#endif
