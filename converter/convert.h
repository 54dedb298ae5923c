// The conversions of one file each, as the command line and other hosts
// call them. Intergraph files are read and written through the host layer,
// every output through one of its safe outputs: a failed conversion leaves
// what was at the output path as it was, and nothing new.
#ifndef INGRRLE_CONVERTER_CONVERT_H
#define INGRRLE_CONVERTER_CONVERT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "converter/output_coding.h"

struct ImageFormat;
struct PageSize;
struct WorkerPool;

struct Outcome {
    bool ok = true;
    std::string message;  // why it failed, for the user
    // The failure was the file system's (a file that cannot be opened,
    // created, written or renamed), not the content's; with errno when known.
    bool fileSystem = false;
    int systemError = 0;
    // The image converted, for reports: 0 where it was never read.
    int32_t width = 0;
    int32_t height = 0;
    double dpi = 0;  // the resolution written; 0 when none
    // The output's bytes as they were put in place (written_output.h): -1
    // and no digest for an output that is not a regular file of its own,
    // and for one not written.
    int64_t writtenSize = -1;
    std::string writtenSha256;
};

// The highest resolution decode takes (--dpi): far past any scanner, and
// within what PNG (dots per metre), TIFF and a PDF page size can state.
#define CONVERT_MAX_DECODE_DPI 100000

// What a conversion keeps or sets besides the pixels, as the command line's
// options say it.
struct ConvertSettings {
    // Encode: pixels darker than this (0 to IHL_MAX_THRESHOLD) become black
    // unless the input is bilevel already.
    int threshold = IHL_DEFAULT_THRESHOLD;
    // > 0: the image's resolution whatever the input says. Encode: 0 keeps
    // the one the input states (PNG pHYs, TIFF resolution tags), and an
    // input that states none, or one the header cannot hold, gives a file
    // with none.
    double dpi = 0;
    // Georeferencing carried across: decode writes the header's matrix as
    // GeoTIFF tags (and world files, below), encode stores the input's
    // GeoTIFF tags or world file in the header's matrix. False: none.
    bool georeferencing = true;
    // Decode: a world file (NAME.wld) beside PNG and PBM outputs whose file
    // the matrix places.
    bool worldFile = false;
    // Encode: look for a world file beside the input (not for a spooled
    // standard input, whose name is not the user's).
    bool worldFileBesideInput = true;
    // Images that must be decoded whole (interlaced PNG, TIFF through
    // libtiff's RGBA reader) and tiled files of more pixels than this are
    // refused before anything is allocated for them; <= 0: no limit.
    int64_t maxPixels = IHL_DEFAULT_MAX_PIXELS;
    // Foreground and background swapped.
    bool invert = false;
    // Decode: a type-24 file's own Group 4 data copied into TIFF and PDF
    // where they fit as they are (and nothing above changes a pixel); false
    // decodes and codes them again, for comparing the two ways.
    bool copyCodedData = true;
    // Decode: > 0 writes a greyscale PNG preview whose longer side is this
    // many pixels (preview.h) instead of the image.
    int32_t previewSide = 0;
    // Encode: the page of a multi-page TIFF, from 1; 0 refuses a file of
    // several pages, naming the count, so that none is cut short unseen.
    int32_t page = 0;
    // The most of the pool's workers one file's bands of rows keep busy
    // (the layer's ihlSetThreads, IhlWriteOptions.threads); 0: all of them.
    // 1 decodes and saves a file in one module call, its compression still
    // on the pool.
    int32_t threads = 0;
    // Each output's size and SHA-256 taken as it is put in place, for a
    // report (hashing a sheet's output costs more than converting it).
    bool digest = false;
    // Encode: the Intergraph data type written (0: type 9, and an
    // Intergraph input's own type where it is not bitonal). A type of grey
    // or colour samples takes the input's values as they are, refused
    // where the type cannot hold them (sample_input.h).
    int32_t dataType = 0;
    // Encode: > 0 writes the tiled form, tiles of this edge.
    int32_t tileSize = 0;
    // Decode: how the output is coded (--compression), of the codings its
    // format uses for the file's pixels (output_coding.h); Default: the
    // format's own. A type-24 file's Group 4 data are copied only where
    // that is Group 4.
    OutputCoding compression = OutputCoding::Default;
};

// The process's one worker pool, the host layer's (ihlWorkerPool), made with
// `threads` (0: one per core the process may use) when nothing has made it
// yet: the conversions' codecs, the layer's bands and a batch's files all
// run on it, so that the process's threads are its size and a few more
// whatever the number of files. Never destroyed; null without threads.
WorkerPool *processWorkerPool(int threads);
// The threads a file's bands are given by `settings` on `pool` (1 without one).
int32_t bandThreads(const ConvertSettings &settings, const WorkerPool *pool);

// Probes an Intergraph file, refusing other files with what they are.
Outcome probeFile(const std::string &path, IhlInfo *info);
// Memory: a fixed budget and a few rows of the image, whatever its size
// and the number of workers, except for the images settings.maxPixels
// holds to a budget. Whatever one file's conversion throws is its failure.

// Loads an Intergraph file (recognised by content) into the PNG, TIFF, PBM
// or PDF file that `out`'s extension names. With a pool, TIFF, PNG and PDF
// are compressed on its workers; a type-24 file's Group 4 data are copied
// into TIFF and PDF where they fit as they are.
Outcome decodeFile(const std::string &in, const std::string &out, const ConvertSettings &settings,
                   WorkerPool *pool = nullptr);
// The same into `format`, whatever the output's name.
Outcome decodeFileAs(const std::string &in, const std::string &out, const ImageFormat *format,
                     const ConvertSettings &settings, WorkerPool *pool = nullptr);
// The same into `fd`, open for writing, as `format`: for outputs that are
// not files of their own (standard output, a spool file). `name` stands for
// the output in messages. The caller owns the descriptor and what a failure
// leaves in it; TIFF needs one that can seek. No world file is written.
Outcome decodeToDescriptor(const std::string &in, int fd, const ImageFormat *format, const std::string &name,
                           const ConvertSettings &settings, WorkerPool *pool = nullptr);
// Decodes several Intergraph files into one file of `format` (one with
// pages: PDF, TIFF), one page per input in the order given, each at its own
// size and resolution. Every input is judged before the output is created
// (judgeSheets) and read as judged (writeSheets), and the pages are
// streamed one after another, so memory stays as for one; nothing is in
// place until the whole set is written. On failure *failedInput is the
// input it was about, or ins.size() for the output's. `pages` receives
// every page's size.
Outcome decodeSet(const std::vector<std::string> &ins, const std::string &out, const ImageFormat *format,
                  const ConvertSettings &settings, WorkerPool *pool, size_t *failedInput,
                  std::vector<PageSize> *pages);

// A sheet of a set as it was judged: the file, kept open from the check to
// its last row so that the file read is the file judged whatever its name
// names meanwhile, and what its header said then.
struct JudgedSheet {
    std::string path;
    // -1 for a sheet past the first SET_SHEETS_KEPT_OPEN: reopened by name
    // when its turn comes, and refused unless it is the same file.
    int fd = -1;
    uint64_t volume = 0, index = 0;  // which file it was
    IhlInfo info = {};
};

// The sheets of a set whose descriptors stay open from the check to the
// last row; the others are told apart by their identity.
#define SET_SHEETS_KEPT_OPEN 256

struct SheetSet {
    std::vector<JudgedSheet> sheets;
};

// Opens and judges every sheet (a file of this format, a tiled one within
// the pixel budget) and gives every page's size; on failure *failedInput
// is the sheet's index. The set holds what it opened either way.
Outcome judgeSheets(const std::vector<std::string> &ins, const ConvertSettings &settings, SheetSet *set,
                    size_t *failedInput, std::vector<PageSize> *pages);
// Writes the judged sheets, in order, into `out`. A sheet that is no longer
// what was judged (another file, another header or size) fails the set,
// named; *failedInput as for decodeSet.
Outcome writeSheets(SheetSet *set, const std::string &out, const ImageFormat *format, const ConvertSettings &settings,
                    WorkerPool *pool, const std::vector<PageSize> &pages, size_t *failedInput);
// Closes what the set still holds open.
void closeSheets(SheetSet *set);

// Saves a PNG, TIFF, PBM, PGM, PPM or PAM (recognised by content) as an
// Intergraph file.
// With a pool, TIFF strips and tiles are decoded ahead on its workers.
Outcome encodeFile(const std::string &in, const std::string &out, const ConvertSettings &settings,
                   WorkerPool *pool = nullptr);
// The same into `fd` from offset 0; the descriptor must be able to seek (the
// header's resolution is filled in last). `name` as for decodeToDescriptor.
Outcome encodeToDescriptor(const std::string &in, int fd, const std::string &name, const ConvertSettings &settings,
                           WorkerPool *pool = nullptr);

// How many pages an input encode reads holds (a TIFF may hold several),
// counted without reading any: a page that cannot be read fails alone, as
// its conversion.
Outcome countEncodePages(const std::string &in, int32_t *pages);

#endif
