/*
 * The host layer: the one place outside the module that fills the module's
 * records. Every host of ours (the converter, the GDAL driver, the Python
 * package, the examples, the benchmark) reads and writes type-9 files
 * through these calls, which drive fltInfo, fltLoad and fltSave over the
 * stand-in kernel exactly as the imaging toolkit drives them.
 *
 * A plain C interface, so that ctypes and C++ callers alike can use it.
 * Rules that hold for every call:
 *   - the result is an IHL_ code below, or a negative FLT_ code of the
 *     module's, or a negative value of the caller's own callback, unchanged;
 *   - every failure fills the caller's IhlError (when one is given) with
 *     that code and a message for a person; nothing is printed, nothing
 *     aborts the process. Messages never name the file: a host puts the
 *     name in front ("scan.rle: is empty");
 *   - rows are as IhlInfo describes them (see Data types): for the bitonal
 *     types one bit per pixel, pixel 0 in the most significant bit of
 *     byte 0, bit value 1 the foreground (black), 0 the background (white);
 *   - nothing is shared between readers or writers but the worker threads
 *     (see Threads): each may be used on a thread of its own.
 */
#ifndef INGRRLE_BRIDGE_INGRRLE_HOST_H
#define INGRRLE_BRIDGE_INGRRLE_HOST_H

#include <stddef.h>
#include <stdint.h>

/* The layer's calls are what its shared library exports (it is built with
   everything else hidden). GCC and Clang take the attribute everywhere; in
   the Windows build, where the layer is linked in statically, it does
   nothing. */
#define IHL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the layer's own. The module's FLT_ codes (FLT_OK = 1 and the
   negative ones) pass through as they are; these never collide with them. */
enum {
    IHL_OK = 1,
    /* The header claims more rows than the file's size can hold. */
    IHL_IMPLAUSIBLE = -1001,
    /* The file is of another kind (another data type, another format, a
       folder, an empty file); the message says what was found. For a
       folder IhlError.systemError is EISDIR. */
    IHL_UNSUPPORTED = -1002,
    /* A file-system operation failed; IhlError.systemError holds errno. */
    IHL_SYSTEM_ERROR = -1003,
    /* The caller's arguments are unusable (null pointers, a stride too
       small, rows asked for past the end). */
    IHL_BAD_ARGUMENT = -1004,
    /* A tiled file's directory or tiles are inconsistent. */
    IHL_BAD_TILES = -1005,
    /* The image has more pixels than the host's budget (ihlCheckPixels). */
    IHL_TOO_MANY_PIXELS = -1006
};

/* Limits every host applies, so that all of them accept and refuse alike.
   Macros, so that hosts may write them into texts too: IHL_TEXT(x) is the
   string literal of a limit's value. */
/* The header holds the resolution as a signed 16-bit count of dots per inch. */
#define IHL_MAX_STORED_DPI 32767
/* Hosts that reduce grey images to one bit make a pixel black when its
   grey level (0 to 255) is below the threshold: 0 to 256, 0 all white, 256
   all black; mid-grey unless told otherwise. */
#define IHL_DEFAULT_THRESHOLD 128
#define IHL_MAX_THRESHOLD 256
/* The widest image: width + 7, a row rounded up to whole bytes, stays in 32
   bits. */
#define IHL_MAX_WIDTH (INT32_MAX - 7)
/* The edge of the square tiles a tiled file is written in: a row of tiles
   is held while it is coded, and tiles smaller than this make directories
   of more bytes than their pixels. */
#define IHL_MIN_TILE_SIZE 16
#define IHL_MAX_TILE_SIZE 4096
#define IHL_TEXT_OF(x) #x
#define IHL_TEXT(x) IHL_TEXT_OF(x)

typedef struct IhlError {
    int32_t code;        /* the result the call returned */
    int32_t systemError; /* errno of a failed file-system call, else 0 */
    char message[512];   /* NUL-terminated, for a person */
} IhlError;

/* What the header says, and what the layer made of it. */
typedef struct IhlInfo {
    int32_t width;             /* pixels per row */
    int32_t height;            /* rows */
    int32_t dataType;          /* 9, or 65 for a tiled file */
    int32_t lineHeaders;       /* 1: four-word line headers precede every line */
    int32_t headerLength;      /* bytes before the run data (or tile directory) */
    double dpi;                /* device resolution in dots per inch, 0 when none */
    int32_t orientation;       /* scanline orientation, byte 194, as stored */
    int32_t hasMatrix;         /* 1 when the matrix is neither zero nor identity */
    double matrix[16];         /* transformation matrix, bytes 56 to 183, row major */
    int32_t tileSize;          /* tiled files: tile edge in pixels, else 0 */
    int32_t tilesAcross;       /* tiled files: tiles per tile row, else 0 */
    int32_t tilesDown;         /* tiled files: tile rows, else 0 */
    int64_t fileSize;          /* bytes, -1 when the stream cannot tell */
    /* 1 when the matrix places the image (see ihlGeoTransformFromMatrix):
       geoTransform then holds it as GDAL's six numbers, the outer
       corner of the first pixel and the steps along a row and down a
       column: x = gt[0] + col * gt[1] + row * gt[2], y = gt[3] + col * gt[4]
       + row * gt[5], both at pixel corners. Else geoTransform is the
       default (0, 1, 0, 0, 0, 1). */
    int32_t hasGeoTransform;
    double geoTransform[6];
    /* What the pixels are (see Data types): the data type of the pixels,
       dataType itself or, in a tiled file, that of its tiles; and how
       ihlReadRows hands a row over. */
    int32_t pixelType;
    int32_t samplesPerPixel;   /* 1, 3 (RGB) or 4 (CMYK) */
    int32_t bitsPerSample;     /* 1, 8, 16, 32 or 64 */
    int32_t sampleFormat;      /* IHL_SAMPLE_ */
    int32_t colour;            /* IHL_COLOUR_ */
    int64_t rowBytes;          /* bytes of one row as ihlReadRows hands it over */
    /* The colour table stored in the header (palette images), as 8-bit red,
       green and blue; colourCount 0 when there is none. */
    int32_t colourCount;
    uint8_t colourTable[256][3];
} IhlInfo;

/*
 * File access supplied by the caller, for hosts with a file layer of their
 * own (GDAL's VSI). Offsets are absolute. read and write return the bytes
 * moved (fewer only at the end of the file or on failure), -1 on failure;
 * seek returns 0 or -1; size returns the file's size or -1. The layer never
 * closes the caller's stream. A reader pulling rows (ihlReadRows) decodes on
 * a thread of its own, which calls read and seek: while the reader is open
 * nothing else may use the stream. write may be null for reading, read for
 * writing; size may be null (no plausibility check of the height then).
 */
typedef struct IhlStream {
    void *user;
    int64_t (*read)(void *user, void *buffer, int64_t count);
    int64_t (*write)(void *user, const void *buffer, int64_t count);
    int32_t (*seek)(void *user, int64_t offset);
    int64_t (*size)(void *user);
} IhlStream;

/* ---- Data types ---- */

/*
 * The Intergraph data types (header bytes 4 and 5), one record each: the
 * one list every host builds its tables, messages and choices from. Rows of
 * 1-bit types are packed, pixel 0 in the most significant bit, 1 for
 * black; rows of the others hold samplesPerPixel samples per pixel,
 * interleaved, each bitsPerSample wide in the machine's byte order.
 */
enum { IHL_SAMPLE_UNSIGNED = 1, IHL_SAMPLE_SIGNED = 2, IHL_SAMPLE_FLOAT = 3 };
enum { IHL_COLOUR_BITONAL = 1, IHL_COLOUR_GREY = 2, IHL_COLOUR_PALETTE = 3, IHL_COLOUR_RGB = 4, IHL_COLOUR_CMYK = 5 };
/* What the layer does with a type: IHL_CAN_READ in strips, IHL_CAN_READ_TILES
   inside a tiled file (data type 65), IHL_CAN_WRITE and IHL_CAN_WRITE_TILES
   likewise. */
enum { IHL_CAN_READ = 1, IHL_CAN_READ_TILES = 2, IHL_CAN_WRITE = 4, IHL_CAN_WRITE_TILES = 8 };
typedef struct IhlDataType {
    int32_t code;
    const char *name;          /* "CCITT Group 4" */
    const char *compression;   /* "none", "run-length", "CCITT Group 4", "JPEG", ... */
    int32_t samplesPerPixel;   /* 0 where the layer does not know the layout */
    int32_t bitsPerSample;
    int32_t sampleFormat;      /* IHL_SAMPLE_, 0 where unknown */
    int32_t colour;            /* IHL_COLOUR_, 0 where unknown; grey types with a
                                  colour table in the header read as palette */
    int32_t abilities;         /* IHL_CAN_ flags */
} IhlDataType;
/* The index-th type of the table (0 first), null past its end. */
IHL_API const IhlDataType *ihlDataTypeAt(int32_t index);
/* The type of that code, null for a code the format does not define. */
IHL_API const IhlDataType *ihlFindDataType(int32_t code);

/* ---- Probing ---- */

/* Kind of file the leading bytes show, from the header bytes alone (at
   least 536 of them): the same rules as the module's probe. */
enum { IHL_KIND_OTHER = 0, IHL_KIND_STRIPS = 1, IHL_KIND_TILED = 2 };
IHL_API int32_t ihlIdentify(const uint8_t *bytes, size_t count);
/* 1 when the leading bytes (8 are enough) begin an Intergraph raster header
   of any data type the format defines (header type 0x0908, whole 512-byte
   blocks, a known data type), read here or not; else 0. For hosts that
   claim such files so as to say what they are when they refuse them. */
IHL_API int32_t ihlLooksIntergraph(const uint8_t *bytes, size_t count);

/* Probes a file (header only, no run data) and fills info. */
IHL_API int32_t ihlProbeFile(const char *path, IhlInfo *info, IhlError *error);
IHL_API int32_t ihlProbeStream(const IhlStream *stream, IhlInfo *info, IhlError *error);

/* ---- Georeferencing ---- */

/*
 * The one rule between the header's matrix and a geotransform. The matrix
 * (16 doubles, row major) maps a pixel's position to the ground with its
 * translation (elements 3 and 7) at the centre of the first pixel; the
 * scanline orientation (byte 194) says which way rows and pixels run, which
 * flips the signs of the matrix's first two columns.
 */

/* Fills geoTransform from a matrix read in a file of `orientation`; returns
   1 when the result places the image, 0 for a zero or identity matrix, one
   that gives the default geotransform (0, 1, 0, 0, 0, 1), and one no
   reader can use (not finite, or folding the image onto a line). */
IHL_API int32_t ihlGeoTransformFromMatrix(const double matrix[16], int32_t orientation, double geoTransform[6]);
/* Fills matrix so that ihlGeoTransformFromMatrix gives geoTransform back
   for a file of the orientation the layer writes (4, upper left,
   horizontal); returns 1 when geoTransform places the image, by the rule
   above, else 0 (matrix is then filled all the same). */
IHL_API int32_t ihlMatrixFromGeoTransform(const double geoTransform[6], double matrix[16]);

/* ---- Reading ---- */

typedef struct IhlReader IhlReader;

/* Opens a file for reading rows from the top. Refuses, before any row is
   decoded, a file that is not of this format or whose header claims more
   rows than the file can hold. */
IHL_API int32_t ihlOpenFile(const char *path, IhlReader **reader, IhlInfo *info, IhlError *error);
/* The same over a caller's stream, which must outlive the reader. */
IHL_API int32_t ihlOpenStream(const IhlStream *stream, IhlReader **reader, IhlInfo *info, IhlError *error);
/* The same over a regular file the caller has open, read from offset 0
   whatever its position, which is left as it is: the reader keeps a
   duplicate of the descriptor, so the caller may close its own at once.
   Read as a file opened by path, in bands on every core when large. */
IHL_API int32_t ihlOpenDescriptor(int32_t fd, IhlReader **reader, IhlInfo *info, IhlError *error);

/* Reads the next `count` rows, in order, into `rows`: row i at
   rows + i * stride, stride at least IhlInfo.rowBytes. Bits past the width
   in the last byte of each row are 0. Memory does not grow with the image. */
IHL_API int32_t ihlReadRows(IhlReader *reader, uint8_t *rows, int32_t count, size_t stride, IhlError *error);
/* Threads that decode a large strip file the reader opened by path, in
   bands of rows through the module, the rows still handed over in order:
   the most of the process's pool (see Threads) the reader keeps busy, 0
   (the default) one per core, 1 one load on one thread. Takes effect at
   the next decode from the top; IHL_BAD_ARGUMENT for a negative count. */
IHL_API int32_t ihlSetThreads(IhlReader *reader, int32_t threads);
/* Index of the row the next ihlReadRows starts with. */
IHL_API int32_t ihlNextRow(const IhlReader *reader);
/* Starts over from row 0 (for readers that go back). */
IHL_API int32_t ihlRewind(IhlReader *reader, IhlError *error);
/* Closes the reader, at any point; null is ignored. */
IHL_API void ihlClose(IhlReader *reader);

/* Reads the whole image into one buffer of height * stride bytes. */
IHL_API int32_t ihlReadImageFile(const char *path, uint8_t *image, size_t stride, IhlError *error);

/* Hands every row, in order, to `sink` as it is decoded: the cheapest way
   to stream a whole image. sink returns 1 to go on; any other value stops
   the read and is returned (0 and positive values as IHL_BAD_ARGUMENT). */
typedef int32_t (*IhlRowSink)(void *user, int32_t rowIndex, const uint8_t *row);
IHL_API int32_t ihlReadAll(IhlReader *reader, IhlRowSink sink, void *user, IhlError *error);

/* ---- Coded data ---- */

/*
 * Where a Group 4 file's coded data lie, for hosts that copy them into
 * another Group 4 container (a TIFF strip or tile, a PDF image's
 * CCITTFaxDecode stream) instead of decoding and coding the rows again.
 * Each stream codes its rectangle's rows on their own, starting from an
 * all-white reference row, white runs first: a strip file holds one stream
 * for the whole image, a tiled file one for each tile. The locations are
 * checked against the file's size, the data are not: a host that copies
 * them decodes them once first (ihlReadAll with a sink that keeps
 * nothing), so that a damaged stream fails rather than travels.
 */
typedef struct IhlCodedStream {
    int64_t offset;  /* absolute, in the file */
    int64_t length;  /* bytes; 0 for a tile not stored (all white) */
    int32_t x, y;    /* the rectangle's corner in the image */
    int32_t width;   /* pixels each coded row holds: the tile's edge for an */
    int32_t height;  /* edge tile stored full size, else the rectangle's */
} IhlCodedStream;

typedef struct IhlCodedData {
    int32_t pixelType;      /* the coding: 24, CCITT Group 4 */
    /* 1: each byte's least significant bit comes first (TIFF's FillOrder 2),
       as every type-24 file has it; PDF and most TIFF readers want the
       bytes bit-reversed. */
    int32_t lsbFirst;
    int32_t width, height;  /* the image's */
    int32_t tileSize;       /* 0 for a strip file */
    int32_t tilesAcross, tilesDown;
    /* Tiled files: 1 when the tiles at the right and bottom edges are coded
       at the full tile size (the rows past the image's edge thrown away
       when read), 0 when cropped to the image or when no tile crosses an
       edge. Edge tiles of a full tile size can be copied into a TIFF's
       tiles as they are. */
    int32_t edgeTilesFull;
    int32_t streamCount;    /* 1, or tilesAcross x tilesDown */
    IhlCodedStream *streams;  /* streamCount records, row-major; the layer's,
                                 given back by ihlCodedDataRelease */
} IhlCodedData;

/* Locates the coded data of a type-24 file, or of a tiled file of type-24
   tiles. IHL_UNSUPPORTED for any other data type (its rows are not Group 4
   coded), IHL_IMPLAUSIBLE or IHL_BAD_TILES for data that do not fit in the
   file. On success data owns its streams. */
IHL_API int32_t ihlCodedDataFile(const char *path, IhlCodedData *data, IhlError *error);
IHL_API int32_t ihlCodedDataStream(const IhlStream *stream, IhlCodedData *data, IhlError *error);
/* Frees data's streams; safe on a zeroed or already released record. */
IHL_API void ihlCodedDataRelease(IhlCodedData *data);

/* ---- Pixel budget ---- */

/*
 * A strip file shows the data for every row it claims before anything is
 * sized from it; a tiled file cannot (a tile left out costs 12 bytes, so a
 * file of half a megabyte describes hundreds of gigapixels), and neither can
 * an image a host must hold whole. Hosts check such images against a budget
 * of pixels before they allocate or decode anything. The default takes an
 * A0 sheet at 600 dpi (19866 x 28087, 558 million pixels).
 */
#define IHL_DEFAULT_MAX_PIXELS 600000000
/* IHL_OK when width x height is at most maxPixels (maxPixels <= 0: no
   budget), else IHL_TOO_MANY_PIXELS, the message saying both figures. */
IHL_API int32_t ihlCheckPixels(int64_t width, int64_t height, int64_t maxPixels, IhlError *error);

/* ---- Writing ---- */

/* What a written file carries besides its rows. */
typedef struct IhlWriteOptions {
    int32_t width;
    int32_t height;
    double dpi;                /* 0: no resolution stored */
    int32_t orientation;       /* byte 194; 0 keeps what the module writes */
    int32_t hasMatrix;         /* 1: store matrix in bytes 56 to 183 */
    double matrix[16];
    /* Which colour bit value 0 of the rows stands for: the lighter of the
       two colours is stored as background. Black (0, 0, 0) means the rows
       are 0 for black; the default, white, means 1 for black. */
    uint8_t zeroColour[3];
    /* Threads that save a large image, in bands of rows each saved by the
       module, joined into the file one save of the whole would write: the
       most of the process's pool (see Threads) the save keeps busy, 0 (the
       default) one per core, 1 one save on the caller's thread. */
    int32_t threads;
    /* The data type written: 0 or 9 run-length bitonal (rows as IhlRowSource
       says); others as their table record says (a source's rows then hold
       that type's samples, IhlInfo.rowBytes-like). tileSize 0 writes strips,
       else square tiles of that edge inside a file of data type 65. */
    int32_t dataType;
    int32_t tileSize;
    /* The colour table written into the header (palette images); 0 for none. */
    int32_t colourCount;
    uint8_t colourTable[256][3];
} IhlWriteOptions;

/* Fills options with the defaults for a width x height image. */
IHL_API void ihlDefaultWriteOptions(IhlWriteOptions *options, int32_t width, int32_t height);

/* Supplies row `rowIndex` (asked for in order, 0 first) into `row`,
   (width + 7) / 8 bytes. Return 1 on success; anything else stops the
   write and is returned (0 and positive values as IHL_BAD_ARGUMENT). */
typedef int32_t (*IhlRowSource)(void *user, int32_t rowIndex, uint8_t *row);

/* Writes a file at `path` through a temporary file in the same folder,
   renamed into place only when complete: a failed write leaves whatever was
   at `path` as it was, and leaves nothing new. */
IHL_API int32_t ihlWriteFile(const char *path, const IhlWriteOptions *options, IhlRowSource source, void *user,
                             IhlError *error);
/* Writes to a caller's stream, from offset 0. The caller decides what a
   failed write leaves behind. */
IHL_API int32_t ihlWriteStream(const IhlStream *stream, const IhlWriteOptions *options, IhlRowSource source,
                               void *user, IhlError *error);

/* Supplies `count` rows from `firstRow` on into `rows`, row i at rows + i *
   stride, (width + 7) / 8 bytes each, every byte of them: rows are asked
   for in order, each call going on where the last one ended. Return 1 on
   success; anything else stops the write as an IhlRowSource's answer. */
typedef int32_t (*IhlBandSource)(void *user, int32_t firstRow, int32_t count, uint8_t *rows, size_t stride);

/* ihlWriteFile and ihlWriteStream with a source that fills many rows a call:
   an image saved in bands has each band's rows asked for at once, straight
   into the memory the band is saved from (a file's bytes read in one go,
   with no row-sized copy between). */
IHL_API int32_t ihlWriteFileBands(const char *path, const IhlWriteOptions *options, IhlBandSource source, void *user,
                                  IhlError *error);
IHL_API int32_t ihlWriteStreamBands(const IhlStream *stream, const IhlWriteOptions *options, IhlBandSource source,
                                    void *user, IhlError *error);

/* ---- Safe outputs ---- */

/*
 * An output under construction. What happens depends on what the target
 * name is when the output is created:
 *   - a regular file, or a name that does not exist yet: the rows go to a
 *     file with no name in the target's own folder, which ihlOutputCommit
 *     flushes, names (exclusively, within NAME_MAX) and renames onto the
 *     target. A replaced file keeps its permission bits, and its owner and
 *     group where the process may set them. A file the process may not
 *     write is refused ("is read-only"), as cp refuses it;
 *   - a symbolic link: followed, and its target replaced in the target's
 *     folder (a dangling link's target is created);
 *   - a character device, FIFO or socket, or an open descriptor of the
 *     process named as /dev/stdout, /dev/fd/N or /proc/self/fd/N: written
 *     directly, never replaced. Unless the output was created with
 *     IHL_OUTPUT_APPENDS_ONLY (the writer never seeks), the rows are first
 *     spooled to a scratch file and copied to the target by the commit;
 *   - a folder: refused.
 * Every output of every host goes through this, ihlWriteFile's included, so
 * that no failure or interruption leaves a partial file or costs an old one.
 * Where the file system cannot make files with no name, or the variable
 * INGRRLE_NAMED_TEMPORARIES is set, the temporary file is named from the
 * start (.NAME.RANDOM.tmp) and listed for ihlRemoveTemporaryFiles.
 */
typedef struct IhlOutput {
    int32_t fd;               /* open for writing; -1 once committed or discarded */
    int32_t slot;             /* the layer's own bookkeeping */
    char targetPath[4096];    /* the file replaced: a symbolic link's target */
    char tempPath[4096];      /* a name the output under way can be opened by */
    int32_t kind;             /* the layer's own bookkeeping */
    int32_t directFd;         /* the layer's own bookkeeping */
} IhlOutput;

enum { IHL_OUTPUT_APPENDS_ONLY = 1 };

IHL_API int32_t ihlOutputCreate(const char *targetPath, IhlOutput *output, IhlError *error);
/* The same, with IHL_OUTPUT_ flags. */
IHL_API int32_t ihlOutputCreateWith(const char *targetPath, int32_t flags, IhlOutput *output, IhlError *error);
/* A scratch file for the process alone (mode 0600), in $TMPDIR or /tmp, for
   spooling: never committed, gone when discarded or when the process ends
   (tempPath opens it by name meanwhile). */
IHL_API int32_t ihlScratchCreate(IhlOutput *output, IhlError *error);
/* Writes an image into an output from ihlOutputCreate, from its start,
   without committing it: for hosts that have a last word before the commit
   (a cancel). ihlWriteFile is ihlOutputCreate, this and ihlOutputCommit. */
IHL_API int32_t ihlWriteOutput(IhlOutput *output, const IhlWriteOptions *options, IhlRowSource source, void *user,
                               IhlError *error);
/* The same with a source of whole bands of rows (ihlWriteFileBands). */
IHL_API int32_t ihlWriteOutputBands(IhlOutput *output, const IhlWriteOptions *options, IhlBandSource source,
                                    void *user, IhlError *error);
/* Flushes the file to disk, closes it and renames it onto the target (or
   copies the spool to a direct target). On failure the temporary file is
   removed and the target is as it was. */
IHL_API int32_t ihlOutputCommit(IhlOutput *output, IhlError *error);
/* Closes and removes the temporary file; safe to call after a commit, and
   on a record never created whose fd and slot are -1. */
IHL_API void ihlOutputDiscard(IhlOutput *output);
/* 1 when the output's commit puts a regular file in place whose bytes are
   exactly those its fd holds (a file replaced or made), so that a host may
   read them there (pread) before the commit, to hash them; 0 for a device,
   FIFO, socket or descriptor written directly, whose bytes are gone once
   written, and for a record not created. */
IHL_API int32_t ihlOutputIsFile(const IhlOutput *output);
/* Removes every named temporary file of the process that is not yet
   committed or discarded, first stopping any new one from being named (a
   commit under way on another thread is waited for): after it, creating or
   committing an output fails. Async-signal-safe: for a host's handler of
   the signals that end it, which then re-raises the signal. */
IHL_API void ihlRemoveTemporaryFiles(void);

/* ---- Threads ---- */

/*
 * The bands of every large read and save, and the rows of tiles read
 * ahead, run on one pool of worker threads for the whole process, made at
 * the first need with the threads that read or save was given
 * (ihlSetThreads, IhlWriteOptions.threads; 0 one per core the process may
 * use) and kept until the process ends. A reader's or a save's threads are
 * then the most of the pool's it keeps busy.
 */
typedef struct IhlWorkerPool IhlWorkerPool;
/* The pool, made with `threads` (0: one per core the process may use) when
   nothing has made it yet: a host that calls this before its first read
   or save sets the process's thread count. Null when no thread could be
   started. The project's converter runs its codecs and its batch on it
   too; to other hosts it is opaque. */
IHL_API IhlWorkerPool *ihlWorkerPool(int32_t threads);

/* ---- Another build of the module ---- */

/*
 * The three entry points of another build of the module (as dlsym gives
 * them), for measuring one build against another: the benchmark drives the
 * pixel-by-pixel reference build this way. A null field, or a null record,
 * means the module the layer is linked with. The *With calls are the calls
 * above with the entry points to drive; the reader keeps them.
 */
typedef struct IhlEntryPoints {
    void *info; /* int32_t fltInfo(InfoRequest *) */
    void *load; /* int32_t fltLoad(LoadRequest *) */
    void *save; /* int32_t fltSave(SaveRequest *) */
} IhlEntryPoints;

IHL_API int32_t ihlOpenFileWith(const IhlEntryPoints *module, const char *path, IhlReader **reader, IhlInfo *info,
                                IhlError *error);
IHL_API int32_t ihlWriteStreamWith(const IhlEntryPoints *module, const IhlStream *stream,
                                   const IhlWriteOptions *options, IhlRowSource source, void *user, IhlError *error);

/* ---- Messages ---- */

/* A message for a result code of the module or the layer. */
IHL_API const char *ihlDescribe(int32_t code);
/* The name of a scanline orientation (header byte 194: where a scanline
   starts and which way it runs), or null for a value the format does not
   define. */
IHL_API const char *ihlOrientationName(int32_t orientation);

#ifdef __cplusplus
}
#endif

#endif /* INGRRLE_BRIDGE_INGRRLE_HOST_H */
