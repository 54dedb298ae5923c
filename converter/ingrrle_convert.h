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
   `format` is the output's, a name or alias of a format icvFormatAt lists:
   one with ICV_FORMAT_WRITTEN ("png", "tif", ...) decodes an Intergraph
   file of a data type the host layer reads into that format; the one with ICV_FORMAT_INTERGRAPH ("rle") encodes an
   image of a format with ICV_FORMAT_READ.
   Null takes it from dst's extension, as the program does: an image
   extension decodes, any other name encodes.
   `threshold` (0 to IcvLimits.thresholdHighest) is encode's: pixels darker
   than it become black unless the input is bilevel already. `dpi` > 0 is
   the image's resolution whatever the input says (1 to
   IcvLimits.decodeDpiHighest to decode, 1 to encodeDpiHighest to encode);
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
    ICV_INVERT = 1,
    /* Decoding: the output coded as the program's --compression none,
       deflate or group4 say (at most one of them; none of them: each
       format's own). A coding the output's format never writes is
       ICV_BAD_ARGUMENT, one it does not use for the file's pixels
       ICV_BAD_INPUT, with the program's messages. */
    ICV_COMPRESSION_NONE = 2,
    ICV_COMPRESSION_DEFLATE = 4,
    ICV_COMPRESSION_GROUP4 = 8
};

/* icvConvertFileWithin with `flags`, a sum of the ICV_ flags above
   (ICV_BAD_ARGUMENT for a flag it does not know), and, to decode into a
   PNG, `previewSide` > 0 for a greyscale preview whose longer side is that
   many pixels (1 to IcvLimits.previewSideHighest), as the program's
   --preview; 0 for the image itself. */
ICV_API int32_t icvConvertFileWith(const char *src, const char *dst, const char *format, int32_t threshold,
                                   double dpi, int64_t maxPixels, int32_t flags, int32_t previewSide,
                                   IcvResult *result);

/* What a conversion wrote, as a batch's report tells it: taken as the
   output was put in place, never by reading it back by its name. */
typedef struct IcvWritten {
    int32_t width;  /* the image written (a preview's own size); 0 where */
    int32_t height; /* the input was never read */
    double dpi;     /* the resolution written; 0 when none */
    /* The output's size in bytes; -1 when it is not a regular file of its
       own (a device, a FIFO, standard output), or was not written. */
    int64_t size;
    char sha256[65]; /* its SHA-256 in lower-case hexadecimal; "" when size is -1 */
} IcvWritten;

/* icvConvertFileWith, filling *written (which may be null) with what was
   written; on failure its size is -1. */
ICV_API int32_t icvConvertFileWritten(const char *src, const char *dst, const char *format, int32_t threshold,
                                      double dpi, int64_t maxPixels, int32_t flags, int32_t previewSide,
                                      IcvResult *result, IcvWritten *written);

/* Whether the batch of `command` ("decode" or "encode") takes the file at
   `path` from a folder it walks (the program's -r): 1 if its content is of
   a kind the command reads, 0 if not, minus the system's error number
   (-errno) when it cannot be read. */
ICV_API int32_t icvTakesFile(const char *path, const char *command);

/* DIR/NAME.EXTENSION, the output the program's -o DIR writes for `src`,
   into `path` (of `size` bytes, NUL-terminated). ICV_OK, or ICV_TOO_SMALL
   (path then empty). */
ICV_API int32_t icvBatchOutputPath(const char *dir, const char *src, const char *extension, char *path, size_t size);

/* ---- The formats and limits, for hosts that list or check before they call ---- */

/* What a format is to the conversions (IcvFormat.flags). */
enum {
    /* Decode writes it: its name is a `format` that decodes. */
    ICV_FORMAT_WRITTEN = 1,
    /* Encode reads it (recognised by content, whatever the name). */
    ICV_FORMAT_READ = 2,
    /* Its writer goes back to fill in what it learns last: an output of it
       must be able to seek. */
    ICV_FORMAT_SEEKS = 4,
    /* The program puts a world file beside it on request (--world-file). */
    ICV_FORMAT_WORLD_FILE = 8,
    /* One file holds several pages: several inputs make a set of sheets. */
    ICV_FORMAT_PAGES = 16,
    /* The Intergraph format itself: the `format` that encodes. */
    ICV_FORMAT_INTERGRAPH = 32
};

typedef struct IcvFormat {
    /* `format`'s name for it, and the extension of the files it writes: "tif". */
    const char *name;
    /* As messages name it: "TIFF", "PGM, PPM or PAM". */
    const char *title;
    /* The other extensions its files go by, one space between: "tiff"; ""
       when none. Each is a `format` name too. */
    const char *aliases;
    int32_t flags; /* the ICV_FORMAT_ flags it has */
} IcvFormat;

/* The format at `index` (from 0) in the order the program lists them, the
   Intergraph format last, into *format: ICV_OK, or ICV_BAD_ARGUMENT when
   there is none at `index` (the record untouched). Its texts are the
   library's, as long as it is loaded. */
ICV_API int32_t icvFormatAt(int32_t index, IcvFormat *format);

/* The limits the conversions check their arguments against, as the
   program checks its options. */
typedef struct IcvLimits {
    int32_t thresholdDefault;   /* the program's --threshold unless told */
    int32_t thresholdHighest;   /* a threshold is 0 to this */
    double decodeDpiHighest;    /* a dpi to decode is 1 to this */
    double encodeDpiHighest;    /* a dpi to encode is 1 to this: what the header holds */
    int32_t previewSideHighest; /* a preview's side is 1 to this */
    int64_t defaultMaxPixels;   /* icvConvertFile's pixel budget */
} IcvLimits;

/* Fills *limits. */
ICV_API void icvGetLimits(IcvLimits *limits);

/* Removes every temporary file of the process's conversions still under
   way. Async-signal-safe: for a host's signal handler. */
ICV_API void icvRemoveTemporaryFiles(void);

/* ---- Planning a batch, as the program's -o DIR does --------------------
   The jobs of a batch before anything is converted, by the program's rules
   and with its messages: the outputs named (DIR/NAME.FORMAT, with -r the
   trees mirrored), collisions refused, the folders made, and the jobs whose
   output is an input, or is there already, marked. Names are the caller's
   bytes, returned exactly (NUL-terminated; no encoding assumed). */

/* Flags of icvPlanBatch, as the program's options. */
enum {
    /* -r: the folders among the inputs walked, their trees mirrored. */
    ICV_PLAN_RECURSIVE = 1,
    /* --skip-existing: an input whose output exists is skipped. */
    ICV_PLAN_SKIP_EXISTING = 2,
    /* --update: an input whose output is not older than it is skipped. */
    ICV_PLAN_UPDATE = 4,
    /* No file is looked at, nothing made: the options are checked and,
       without ICV_PLAN_RECURSIVE, the outputs named and their collisions
       found (with it nothing is named: which inputs are folders is for
       where the files are to say). For a host that checks a batch where
       the files are not. */
    ICV_PLAN_NAMES_ONLY = 8
};

/* A plan's result besides ICV_OK, ICV_BAD_ARGUMENT (options that cannot go
   together, or an unknown format), ICV_FILE_SYSTEM (an output folder that
   cannot be made) and ICV_NO_MEMORY: two or more inputs would be written
   to one output; nothing may be converted. */
enum { ICV_COLLIDING_OUTPUTS = -2007 };

/* What a planned job is. */
enum {
    ICV_JOB_CONVERT = 0, /* to be converted */
    ICV_JOB_REFUSED = 1, /* failed before it started; its line says why */
    ICV_JOB_SKIPPED = 2  /* its output is left as it is */
};

typedef struct IcvPlan IcvPlan;

/* Plans converting the `count` `inputs` into `outputDir`. `format` is as
   for icvConvertFile ("png", "tif", "pbm", "pdf" decode, "rle" encodes);
   null decodes to PNG. `previewSide` > 0: the program's --preview, which
   needs PNG outputs; 0 for none. `flags` a sum of the ICV_PLAN_ flags.
   Null only when there was no memory for a plan; free it with icvPlanFree. */
ICV_API IcvPlan *icvPlanBatch(const char *format, const char *outputDir, const char *const *inputs, size_t count,
                              int32_t flags, int32_t previewSide);
/* ICV_OK, or why nothing may be converted (the results above). */
ICV_API int32_t icvPlanResult(const IcvPlan *plan);
/* Why not, as the program says it after its name ("nothing was converted:\n
   inputs a, b would all be written to c"), lines joined by newlines; ""
   for ICV_OK. Valid until the plan is freed. */
ICV_API const char *icvPlanMessage(const IcvPlan *plan);
/* The jobs, in the order the program runs them: a flat input's in its
   place, a tree's in name order, every entry of it a job: a file or folder
   that could not be read is a refused job without an output, and an entry
   that is no input (a file of another kind, a link to a folder, a FIFO) a
   skipped one without an output, its line saying why. */
ICV_API size_t icvPlanJobCount(const IcvPlan *plan);
/* Job `index`: its input, its output ("" for none) and, for a refused job
   or one a walk passed over, the line the program prints ("IN: why"; ""
   otherwise), each valid until
   the plan is freed. Returns one of ICV_JOB_, or ICV_BAD_ARGUMENT for an
   index past the end. */
ICV_API int32_t icvPlanJob(const IcvPlan *plan, size_t index, const char **input, const char **output,
                           const char **line);
/* What the walks passed over, each a line the program prints before it
   converts ("ROOT/link: a symbolic link to a folder; not followed"), in
   the order of the skipped jobs they are; null past the end. */
ICV_API size_t icvPlanNoteCount(const IcvPlan *plan);
ICV_API const char *icvPlanNote(const IcvPlan *plan, size_t index);
ICV_API void icvPlanFree(IcvPlan *plan);

/* Whether `value` is in the program's range for `option` ("--threshold",
   "--dpi", "--preview") of the command `format` names (as for
   icvPlanBatch): ICV_OK, or ICV_BAD_ARGUMENT with the program's message
   in result. */
ICV_API int32_t icvCheckOption(const char *format, const char *option, double value, IcvResult *result);

/* ---- A batch's report, as the program's --report FILE -----------------
   One JSON object per input, a line each, appended as each finishes: the
   program's lines, from the same code. A line is written whole or not at
   all; opening cuts back a last line a run left unfinished. */

typedef struct IcvReport IcvReport;

/* What a report line says became of an input. */
enum {
    ICV_REPORT_CONVERTED = 0,
    ICV_REPORT_FAILED = 1,
    ICV_REPORT_SKIPPED = 2
};

/* Opens the report at `path` for the batch whose `count` jobs read
   inputs[i] into outputs[i] ("" or null for a job without an output).
   Null when it may not be
   opened, with why in result: ICV_BAD_ARGUMENT when the report is one of
   the inputs or lands where an output would (the program's usage error),
   or is a file already there that is not a report; ICV_FILE_SYSTEM when it
   cannot be opened (a FIFO no process reads among them: nothing waits).
   Opened, result's code is ICV_OK and its message a line to tell (the
   unfinished last line cut back), or "". Free it with icvReportClose. */
ICV_API IcvReport *icvReportOpen(const char *path, const char *const *inputs, const char *const *outputs,
                                 size_t count, IcvResult *result);
/* Appends one input's line: its `status` (ICV_REPORT_), for a failure the
   `reason` (the program's line without the input's name), and for one
   converted or skipped what was `written` (null: nothing known). Names are
   bytes, told exactly: one that is not UTF-8 gets its bytes in hexadecimal
   beside its readable form. ICV_OK, or ICV_FILE_SYSTEM with why in result;
   later lines are still tried. */
ICV_API int32_t icvReportWrite(IcvReport *report, const char *input, const char *output, int32_t status,
                               const char *reason, const IcvWritten *written, IcvResult *result);
/* The lines that could not be written so far. */
ICV_API int64_t icvReportLinesLost(const IcvReport *report);
ICV_API void icvReportClose(IcvReport *report);

/* What a report tells of an output a batch left as it was (skipped): the
   size and SHA-256 of the file at `path`, or size -1 when it is not a
   regular file (a FIFO is never waited on). ICV_OK, or ICV_FILE_SYSTEM when
   it cannot be read (result's systemError). */
ICV_API int32_t icvExistingOutput(const char *path, IcvWritten *written, IcvResult *result);

#ifdef __cplusplus
}
#endif

#endif
