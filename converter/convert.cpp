#include "converter/convert.h"

#include <errno.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "platform/worker_pool.h"
#include "converter/image_format.h"
#include "converter/image_format_lists.h"
#include "converter/input_file.h"
#include "converter/preview.h"
#include "converter/sample_input.h"
#include "converter/world_file.h"
#include "platform/platform_files.h"
#include "converter/written_output.h"
#include "bridge/ingrrle_host.h"
#include "module/format/raster_format.h"
#include "module/interface/ingrrle.h"

namespace {

Outcome failure(const std::string &message) {
    Outcome outcome;
    outcome.ok = false;
    outcome.message = message;
    return outcome;
}

// Results of the layer and the module that mean the file system refused.
bool isFileSystemError(const IhlError &error) {
    return error.systemError != 0 || error.code == IHL_SYSTEM_ERROR || error.code == FLT_OPEN_ERROR ||
           error.code == FLT_CREATE_ERROR || error.code == FLT_WRITE_ERROR;
}

// The host layer's failure, with `prefix` before its message.
Outcome layerFailure(const std::string &prefix, const IhlError &error) {
    Outcome outcome = failure(prefix + error.message);
    outcome.fileSystem = isFileSystemError(error);
    outcome.systemError = error.systemError;
    return outcome;
}

// The output could not be written: the file system's failure, errno unknown.
Outcome outputFailure(const std::string &message) {
    Outcome outcome = failure(message);
    outcome.fileSystem = true;
    return outcome;
}

// A format's call as this file's success or failure: what it throws
// (std::bad_alloc from a library's or our own containers) must neither end
// the process nor pass through the host layer's C frames.
template <typename Call>
bool guarded(std::string *error, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
    } catch (const std::exception &failure) {
        *error = failure.what();
    }
    return false;
}

// Swaps foreground and background in a row of `width` pixels; the bits
// past the last pixel stay 0, as writers expect them.
void invertRow(uint8_t *bits, int32_t width) {
    const size_t bytes = rowBytesFor(width);
    for (size_t i = 0; i < bytes; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
    if (width % 8 != 0) bits[bytes - 1] &= static_cast<uint8_t>(0xff << (8 - width % 8));
}

struct RowsToWriter {
    ImageWriter *writer;
    std::string error;
    bool invert;                    // (only ever asked of bitonal rows)
    std::vector<uint8_t> inverted;  // the row swapped, when inverting
};

// Why a file of `layout` is not decoded into `format` as `settings` ask,
// said before any output exists; empty when it is.
std::string decodeRefusal(const ImageFormat *format, const PixelLayout &layout, const ConvertSettings &settings) {
    if (settings.invert && !isBitonal(layout)) {
        return "--invert swaps the black and white of bitonal images; this file holds " + describeSamples(layout);
    }
    const std::string refusal = layoutRefusal(format, layout);
    return refusal.empty() ? layoutCodingRefusal(format, layout, settings.compression) : refusal;
}

int32_t writeDecodedRow(void *user, int32_t, const uint8_t *row) {
    RowsToWriter *target = static_cast<RowsToWriter *>(user);
    if (target->invert) {
        target->inverted.assign(row, row + rowBytesFor(target->writer->width));
        invertRow(target->inverted.data(), target->writer->width);
        row = target->inverted.data();
    }
    return guarded(&target->error, [&] { return target->writer->format->writeRow(target->writer, row, &target->error); })
               ? 1
               : -1;
}

struct RowsFromReader {
    ImageReader *reader;
    std::string error;
    bool invert;
};

// A band of rows at a time: the host layer asks for each band it saves
// from, and a raw raster's bytes go straight into it.
int32_t readSourceRows(void *user, int32_t, int32_t count, uint8_t *rows, size_t stride) {
    RowsFromReader *source = static_cast<RowsFromReader *>(user);
    const bool read =
        guarded(&source->error, [&] { return readImageRows(source->reader, rows, count, stride, &source->error); });
    if (!read) return -1;
    if (source->invert) {
        for (int32_t r = 0; r < count; ++r) invertRow(rows + static_cast<size_t>(r) * stride, source->reader->width);
    }
    return 1;
}

// The input as the host layer's stream, read at positions of the stream's
// own: the reader on the same file reads at positions of its own too.
struct PositionedInput {
    int fd;
    int64_t position;
};

int64_t readAtPosition(void *user, void *buffer, int64_t count) {
    PositionedInput *input = static_cast<PositionedInput *>(user);
    const int64_t n = platformReadAt(input->fd, buffer, count, input->position);
    if (n > 0) input->position += n;
    return n;
}

int32_t seekPosition(void *user, int64_t offset) {
    static_cast<PositionedInput *>(user)->position = offset;
    return 0;
}

int64_t sizeOfInput(void *user) {
    int64_t size = -1;
    return platformFileKind(static_cast<PositionedInput *>(user)->fd, &size) == PLATFORM_REGULAR_FILE ? size : -1;
}

int32_t keepNoRow(void *, int32_t, const uint8_t *) { return 1; }

// Copies the input's own Group 4 data (the host layer says where they lie)
// into the writer's page where its format takes them as they are and no
// option changes a pixel; *copied false leaves the page to the rows. The
// data are decoded once first, keeping no row, so that a damaged stream
// fails as its decode would rather than travel into the output. A failure
// is the input's, or the output's where *writerFailed.
Outcome copyCodedPage(IhlReader *reader, const IhlInfo &info, int inputFd, ImageWriter *writer,
                      const ConvertSettings &settings, const std::string &name, bool *copied, bool *writerFailed) {
    *copied = false;
    *writerFailed = false;
    const ImageFormat *format = writer->format;
    if (inputFd < 0 || settings.invert || !settings.copyCodedData || format->writeCoded == nullptr) return Outcome();
    // (Rows asked to be coded otherwise than Group 4 are decoded.)
    if (settings.compression != OutputCoding::Default && settings.compression != OutputCoding::Group4) return Outcome();
    // (The module's own type is never Group 4 coded: its files are not read again to be told so.)
    if (info.pixelType == DATA_TYPE_RLE_BINARY) return Outcome();
    PositionedInput input = {inputFd, 0};
    const IhlStream stream = {&input, readAtPosition, nullptr, seekPosition, sizeOfInput};
    IhlCodedData data;
    IhlError error;
    if (ihlCodedDataStream(&stream, &data, &error) != IHL_OK) return Outcome();  // not Group 4: decoded
    Outcome outcome;
    std::string message;
    const CodedImage coded = {inputFd, &data};
    if (!format->takesCoded(&data)) {
        // decoded and coded again
    } else if (ihlReadAll(reader, keepNoRow, nullptr, &error) != IHL_OK) {
        outcome = layerFailure("", error);
    } else if (!guarded(&message, [&] { return format->writeCoded(writer, &coded, &message); })) {
        outcome = outputFailure(name + ": " + message);
        *writerFailed = true;
    } else {
        *copied = true;
    }
    ihlCodedDataRelease(&data);
    return outcome;
}

// Decodes every row of `reader` into a new file of `format` on `fd`;
// `name` is the output's for messages. `inputFd`, the file the reader
// reads (-1: none), is where Group 4 data to copy come from.
Outcome writeImage(IhlReader *reader, const IhlInfo &info, const ConvertSettings &settings, const ImageFormat *format,
                   int fd, const std::string &name, WorkerPool *pool, int inputFd) {
    ImageWriter writer;
    RowsToWriter target = {&writer, "", settings.invert, {}};
    IhlError error;
    const double dpi = settings.dpi > 0 ? settings.dpi : info.dpi;
    const double *geoTransform = settings.georeferencing && info.hasGeoTransform ? info.geoTransform : nullptr;
    const PixelLayout layout = pixelLayoutOf(info);
    if (!guarded(&target.error, [&] {
            return openLayoutWriter(format, fd, info.width, info.height, dpi, geoTransform, layout, &writer,
                                    &target.error, pool, settings.compression);
        })) {
        closeImageWriter(&writer);
        return outputFailure(name + ": " + target.error);
    }
    // A large file is decoded in bands on as many threads as -j gives.
    ihlSetThreads(reader, bandThreads(settings, pool));
    bool copied = false, writerFailed = false;
    Outcome outcome = copyCodedPage(reader, info, inputFd, &writer, settings, name, &copied, &writerFailed);
    if (!outcome.ok || copied) {
        // the page is written, or failed
    } else if (ihlReadAll(reader, writeDecodedRow, &target, &error) != IHL_OK) {
        // The writer's reason is the output's, the layer's the input's.
        outcome = target.error.empty() ? layerFailure("", error) : outputFailure(name + ": " + target.error);
    }
    if (outcome.ok && !guarded(&target.error, [&] { return format->finishWriter(&writer, &target.error); })) {
        outcome = outputFailure(name + ": " + target.error);
    }
    closeImageWriter(&writer);
    outcome.width = info.width;
    outcome.height = info.height;
    outcome.dpi = dpi;
    return outcome;
}

// A seekable descriptor as the host layer's stream, from offset 0.
int64_t readFromFd(void *user, void *buffer, int64_t count) {
    const ssize_t n = read(*static_cast<int *>(user), buffer, static_cast<size_t>(count));
    return n < 0 ? -1 : n;
}

int64_t writeToFd(void *user, const void *buffer, int64_t count) {
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = write(*static_cast<int *>(user), data + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? done : -1;
        done += n;
    }
    return done;
}

int32_t seekFd(void *user, int64_t offset) {
    return lseek(*static_cast<int *>(user), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

// What an encoded file stores: the caller's resolution, else the input's
// where the header can hold it, else none.
double resolutionToStore(double requested, double stated) {
    if (requested > 0) return requested;
    const double rounded = round(stated);
    return rounded >= 1 && rounded <= IHL_MAX_STORED_DPI ? stated : 0;
}

// Opens an image input as encode reads it, refusing what it does not read.
bool openEncodeInput(const std::string &in, int threshold, WorkerPool *pool, int64_t maxPixels, int32_t page,
                     ImageReader *reader, Outcome *outcome) {
    InputFile input;
    std::string message;
    if (!openInputFile(in, &input, &message)) {
        *outcome = failure(message);
        outcome->fileSystem = input.systemError != 0;
        outcome->systemError = input.systemError;
        return false;
    }
    message = encodeRefusal(&input);
    if (!message.empty()) {
        closeInputFile(&input);
        *outcome = failure(message);
        return false;
    }
    FILE *file = input.file;
    input.file = nullptr;  // the reader owns it from here
    const bool opened = guarded(&message, [&] {
        return openImageReader(input.imageFormat, file, threshold, reader, &message, pool, maxPixels, page);
    });
    if (opened) {
        reader->fileBuffer = std::move(input.buffer);  // the same memory, now the reader's
        return true;
    }
    closeImageReader(reader);  // (after a throw: the reader still holds the file)
    *outcome = failure(message);
    return false;
}

bool placeEncoded(const std::string &in, double statedDpi, const double *statedGeoTransform,
                  const ConvertSettings &settings, IhlWriteOptions *options, Outcome *outcome);

// What the header gets besides the rows: the resolution, and the input's
// georeferencing (its GeoTIFF tags, else a world file beside it) unless
// the settings leave it out.
bool writeOptionsFor(const std::string &in, const ImageReader &reader, const ConvertSettings &settings,
                     IhlWriteOptions *options, Outcome *outcome) {
    ihlDefaultWriteOptions(options, reader.width, reader.height);
    for (int i = 0; i < 3; ++i) options->zeroColour[i] = reader.zeroColour[i];
    options->dataType = settings.dataType;
    options->tileSize = settings.tileSize;
    return placeEncoded(in, reader.dpi, reader.hasGeoTransform ? reader.geoTransform : nullptr, settings, options,
                        outcome);
}

// The resolution, and the georeferencing the input states (null: none) or
// a world file beside it gives, into the options, unless the settings
// leave them out.
bool placeEncoded(const std::string &in, double statedDpi, const double *statedGeoTransform,
                  const ConvertSettings &settings, IhlWriteOptions *options, Outcome *outcome) {
    options->dpi = resolutionToStore(settings.dpi, statedDpi);
    if (!settings.georeferencing) return true;
    double geoTransform[6];
    if (statedGeoTransform != nullptr) {
        memcpy(geoTransform, statedGeoTransform, sizeof geoTransform);
    } else {
        std::string message;
        const int found = settings.worldFileBesideInput ? readWorldFileBeside(in, geoTransform, &message) : 0;
        if (found < 0) {
            *outcome = failure(message);
            return false;
        }
        if (found == 0) return true;
    }
    options->hasMatrix = ihlMatrixFromGeoTransform(geoTransform, options->matrix);
    return true;
}

// --- encode --type: inputs as their own samples ---------------------------------

// Whether encode reads the input as its samples, not as one bit a pixel:
// for a type of grey or colour samples, and for Intergraph inputs, whose
// rows the layer hands over as their type holds them.
bool encodesSamples(const std::string &in, const ConvertSettings &settings) {
    const IhlDataType *type = ihlFindDataType(settings.dataType);
    if (type != nullptr && type->colour != IHL_COLOUR_BITONAL) return true;
    // Opened as every input is (a FIFO or folder is refused, not waited on);
    // the ordinary path says why one cannot be.
    InputFile input;
    std::string message;
    if (!openInputFile(in, &input, &message)) return false;
    const bool intergraph = ihlLooksIntergraph(input.head, input.headBytes) != 0;
    closeInputFile(&input);
    return intergraph;
}

struct SamplesToLayer {
    SampleInput *input;
    int32_t dataType;
    bool invert;  // 1-bit rows only
    std::string error;
};

// Rows are read straight into the layer's band and widened there where the
// type's samples are wider than the input's.
int32_t readSampleSource(void *user, int32_t, int32_t count, uint8_t *rows, size_t stride) {
    SamplesToLayer *source = static_cast<SamplesToLayer *>(user);
    const bool read =
        guarded(&source->error, [&] { return readSampleRows(source->input, rows, count, stride, &source->error); });
    if (!read) return -1;
    convertSampleRows(*source->input, source->dataType, rows, stride, rows, stride, count);
    if (source->invert && source->input->colour == IHL_COLOUR_BITONAL) {
        for (int32_t r = 0; r < count; ++r) invertRow(rows + static_cast<size_t>(r) * stride, source->input->width);
    }
    return 1;
}

// Opens the input for its samples and fills the options: the type asked
// for (else type 9 for a 1-bit input, an Intergraph input's own type for
// others), refused where it cannot hold the input's values.
bool openSamplesToEncode(const std::string &in, const ConvertSettings &settings, SampleInput *input,
                         IhlWriteOptions *options, Outcome *outcome) {
    std::string message;
    if (!openSampleInput(in, settings.page, input, &message)) {
        *outcome = failure(message);
        return false;
    }
    int32_t dataType = settings.dataType;
    if (dataType == 0) dataType = input->colour == IHL_COLOUR_BITONAL ? 9 : input->dataType;
    message = sampleTypeRefusal(*input, dataType);
    if (!message.empty()) {
        closeSampleInput(input);
        *outcome = failure(message);
        return false;
    }
    ihlDefaultWriteOptions(options, input->width, input->height);
    memcpy(options->zeroColour, input->zeroColour, sizeof options->zeroColour);
    options->dataType = dataType;
    options->tileSize = settings.tileSize;
    if (input->colourCount > 0) {
        options->colourCount = input->colourCount;
        memcpy(options->colourTable, input->colourTable, sizeof options->colourTable);
    }
    if (!placeEncoded(in, input->dpi, input->hasGeoTransform ? input->geoTransform : nullptr, settings, options,
                      outcome)) {
        closeSampleInput(input);
        return false;
    }
    return true;
}

// What a report tells of an encoded file.
void describeEncoded(const IhlWriteOptions &options, Outcome *outcome);

Outcome encodeSamplesFile(const std::string &in, const std::string &out, const ConvertSettings &settings,
                          WorkerPool *pool) {
    SampleInput input;
    IhlWriteOptions options;
    Outcome outcome;
    if (!openSamplesToEncode(in, settings, &input, &options, &outcome)) return outcome;
    SamplesToLayer source = {&input, options.dataType, settings.invert, ""};
    options.threads = bandThreads(settings, pool);
    IhlError error;
    IhlOutput output;
    if (ihlOutputCreate(out.c_str(), &output, &error) != IHL_OK) {
        outcome = layerFailure(out + ": ", error);
    } else if (ihlWriteOutputBands(&output, &options, readSampleSource, &source, &error) != IHL_OK) {
        outcome = source.error.empty() ? layerFailure(out + ": ", error) : failure(source.error);
    } else {
        commitWithDigest(&output, out, settings.digest, &outcome);
    }
    ihlOutputDiscard(&output);
    closeSampleInput(&input);
    if (outcome.ok) describeEncoded(options, &outcome);
    return outcome;
}

Outcome encodeSamplesToDescriptor(const std::string &in, int fd, const std::string &name,
                                  const ConvertSettings &settings, WorkerPool *pool) {
    SampleInput input;
    IhlWriteOptions options;
    Outcome outcome;
    if (!openSamplesToEncode(in, settings, &input, &options, &outcome)) return outcome;
    SamplesToLayer source = {&input, options.dataType, settings.invert, ""};
    options.threads = bandThreads(settings, pool);
    int descriptor = fd;
    const IhlStream stream = {&descriptor, readFromFd, writeToFd, seekFd, nullptr};
    IhlError error;
    if (lseek(fd, 0, SEEK_SET) < 0) {
        outcome = outputFailure(name + ": cannot write: " + strerror(errno));
    } else if (ihlWriteStreamBands(&stream, &options, readSampleSource, &source, &error) != IHL_OK) {
        outcome = source.error.empty() ? layerFailure(name + ": ", error) : failure(source.error);
    }
    closeSampleInput(&input);
    if (outcome.ok) describeEncoded(options, &outcome);
    return outcome;
}


void describeEncoded(const IhlWriteOptions &options, Outcome *outcome) {
    outcome->width = options.width;
    outcome->height = options.height;
    outcome->dpi = options.dpi;
}

// Writes the world file for `imagePath` into a safe output of its own,
// committed by the caller once the image is in place.
Outcome prepareWorldFile(const std::string &imagePath, const double geoTransform[6], IhlOutput *output) {
    const std::string path = worldFilePathFor(imagePath);
    IhlError error;
    if (ihlOutputCreate(path.c_str(), output, &error) != IHL_OK) return layerFailure(path + ": ", error);
    const std::string text = worldFileText(geoTransform);
    int descriptor = output->fd;
    if (writeToFd(&descriptor, text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size())) {
        return outputFailure(path + ": cannot write: " + strerror(errno != 0 ? errno : ENOSPC));
    }
    return Outcome();
}

// Refuses, before any output exists, a tiled file (whose unstored tiles
// cost the file next to nothing) of more pixels than the budget.
bool tilesWithinBudget(IhlReader **reader, const IhlInfo &info, int64_t maxPixels, Outcome *outcome) {
    IhlError error;
    if (info.tileSize == 0 || ihlCheckPixels(info.width, info.height, maxPixels, &error) == IHL_OK) return true;
    *outcome = layerFailure("tiled file: ", error);
    ihlClose(*reader);
    *reader = nullptr;
    return false;
}

// Opens an Intergraph file to decode, refusing what the layer does not
// read, a header that claims more rows than the file holds, and tiles past
// the budget. *fd is the file read, for copying its coded data from; the
// caller closes it (-1 on failure).
bool openDecodeInput(const std::string &in, int64_t maxPixels, IhlReader **reader, IhlInfo *info, Outcome *outcome,
                     int *fd) {
    IhlError error;
    *fd = platformOpenForReading(in.c_str());
    // (A file that cannot be opened is refused by the layer, in its words.)
    const int32_t opened = *fd >= 0 ? ihlOpenDescriptor(*fd, reader, info, &error)
                                    : ihlOpenFile(in.c_str(), reader, info, &error);
    if (opened != IHL_OK) {
        *outcome = layerFailure("", error);
        if (*fd >= 0) close(*fd);
        *fd = -1;
        return false;
    }
    if (tilesWithinBudget(reader, *info, maxPixels, outcome)) return true;
    if (*fd >= 0) close(*fd);
    *fd = -1;
    return false;
}

// The same over a file open already (the reader keeps a descriptor of its own).
bool openDecodeDescriptor(int fd, int64_t maxPixels, IhlReader **reader, IhlInfo *info, Outcome *outcome) {
    IhlError error;
    if (ihlOpenDescriptor(fd, reader, info, &error) != IHL_OK) {
        *outcome = layerFailure("", error);
        return false;
    }
    return tilesWithinBudget(reader, *info, maxPixels, outcome);
}

// ---- Sets of sheets ----------------------------------------------------------

// Opens a sheet's file by name, as the layer would, saying why it cannot.
bool openSheetFile(const std::string &path, int *fd, Outcome *outcome) {
    *fd = platformOpenForReading(path.c_str());
    if (*fd >= 0) return true;
    const int why = errno;
    *outcome = failure(std::string("cannot open: ") + strerror(why));
    outcome->fileSystem = true;
    outcome->systemError = why;
    return false;
}

bool sameFile(int fd, const JudgedSheet &sheet) {
    PlatformFileIdentity identity;
    return platformDescriptorIdentity(fd, &identity) && identity.volume == sheet.volume &&
           identity.index == sheet.index;
}

// How a sheet's header now differs from the one judged; empty when it is
// the same in all that sizes and places a page.
std::string changeSinceJudged(const IhlInfo &then, const IhlInfo &now) {
    char text[160];
    if (then.width != now.width || then.height != now.height) {
        snprintf(text, sizeof text, "%d x %d pixels when checked, %d x %d now", then.width, then.height, now.width,
                 now.height);
        return text;
    }
    if (then.pixelType != now.pixelType || then.colourCount != now.colourCount ||
        memcmp(then.colourTable, now.colourTable, sizeof then.colourTable) != 0) {
        return "its pixels are not those checked";
    }
    if (then.fileSize != now.fileSize) {
        snprintf(text, sizeof text, "%lld bytes when checked, %lld now", static_cast<long long>(then.fileSize),
                 static_cast<long long>(now.fileSize));
        return text;
    }
    const bool sameLayout = then.dataType == now.dataType && then.lineHeaders == now.lineHeaders &&
                            then.headerLength == now.headerLength && then.tileSize == now.tileSize &&
                            then.orientation == now.orientation;
    if (!sameLayout || !(then.dpi == now.dpi)) return "its header is not the one checked";
    return "";
}

Outcome changedSheet(const std::string &how) {
    return failure("changed while the set was made (" + how + ")");
}

// Opens a judged sheet and says what it is, keeping its descriptor when
// `keep` (else the sheet is known again by the file's identity).
Outcome judgeSheet(const std::string &path, const ConvertSettings &settings, bool keep, JudgedSheet *sheet) {
    sheet->path = path;
    int fd = -1;
    Outcome outcome;
    if (!openSheetFile(path, &fd, &outcome)) return outcome;
    IhlReader *reader = nullptr;
    PlatformFileIdentity identity;
    if (!openDecodeDescriptor(fd, settings.maxPixels, &reader, &sheet->info, &outcome)) {
        close(fd);
        return outcome;
    }
    ihlClose(reader);
    if (!platformDescriptorIdentity(fd, &identity)) {
        const int why = errno;
        outcome = failure(std::string("cannot open: ") + strerror(why));
        outcome.fileSystem = true;
        outcome.systemError = why;
        close(fd);
        return outcome;
    }
    sheet->volume = identity.volume;
    sheet->index = identity.index;
    if (keep) {
        sheet->fd = fd;
    } else {
        close(fd);
    }
    return outcome;
}

bool outOfDescriptors(const Outcome &outcome) {
    return outcome.systemError == EMFILE || outcome.systemError == ENFILE;
}

// Where the process may keep fewer descriptors than the sheets kept open:
// the last few of the first `count` sheets kept are let go (known by their
// identity from then on), leaving room for the reading and the output.
// False when none was kept.
bool releaseKeptSheets(SheetSet *set, size_t count) {
    const int ROOM = 16;
    int released = 0;
    for (size_t i = count; i-- > 0 && released < ROOM;) {
        JudgedSheet &sheet = set->sheets[i];
        if (sheet.fd < 0) continue;
        close(sheet.fd);
        sheet.fd = -1;
        ++released;
    }
    return released > 0;
}

// Opens a judged sheet to read its rows: the descriptor kept since the
// check, or the name again where it was not kept. Refuses a sheet that is
// not the file judged, or whose header is not the one judged. *inputFd is
// the file read, for copying its coded data from, which the caller closes.
bool openJudgedSheet(JudgedSheet *sheet, int64_t maxPixels, IhlReader **reader, Outcome *outcome, int *inputFd) {
    const bool kept = sheet->fd >= 0;
    int fd = sheet->fd;
    if (!kept && !openSheetFile(sheet->path, &fd, outcome)) return false;
    if (!kept && !sameFile(fd, *sheet)) {
        close(fd);
        *outcome = changedSheet("another file is at its name");
        return false;
    }
    IhlInfo now;
    const bool opened = openDecodeDescriptor(fd, maxPixels, reader, &now, outcome);
    sheet->fd = -1;
    if (!opened) {
        close(fd);
        return false;
    }
    const std::string change = changeSinceJudged(sheet->info, now);
    if (change.empty()) {
        *inputFd = fd;
        return true;
    }
    close(fd);
    ihlClose(*reader);
    *reader = nullptr;
    *outcome = changedSheet(change);
    return false;
}

// Every page's rows into the writer opened on the first, one sheet at a
// time.
Outcome writePages(SheetSet *set, ImageWriter *writer, const ConvertSettings &settings, const std::string &out,
                   size_t *failedInput) {
    RowsToWriter target = {writer, "", settings.invert, {}};
    const size_t count = set->sheets.size();
    for (size_t i = 0; i < count; ++i) {
        *failedInput = i;
        IhlReader *reader = nullptr;
        IhlError error;
        Outcome opening;
        int inputFd = -1;
        if (!openJudgedSheet(&set->sheets[i], settings.maxPixels, &reader, &opening, &inputFd)) return opening;
        bool copied = false, writerFailed = false;
        const Outcome copy =
            copyCodedPage(reader, set->sheets[i].info, inputFd, writer, settings, out, &copied, &writerFailed);
        const bool read = copied || (copy.ok && ihlReadAll(reader, writeDecodedRow, &target, &error) == IHL_OK);
        ihlClose(reader);
        close(inputFd);
        if (!copy.ok) {
            if (writerFailed) *failedInput = count;  // the output's failure, not the sheet's
            return copy;
        }
        if (!read && !target.error.empty()) {
            *failedInput = count;  // the writer's failure, not the input's
            return outputFailure(out + ": " + target.error);
        }
        if (!read) return layerFailure("", error);
        *failedInput = count;
        if (i + 1 < count && !startNextPage(writer, &target.error)) return outputFailure(out + ": " + target.error);
    }
    if (!writer->format->finishWriter(writer, &target.error)) return outputFailure(out + ": " + target.error);
    return Outcome();
}

}  // namespace

WorkerPool *processWorkerPool(int threads) {
    // The layer's pool is this build's WorkerPool, behind an opaque name.
    return reinterpret_cast<WorkerPool *>(ihlWorkerPool(threads));
}

int32_t bandThreads(const ConvertSettings &settings, const WorkerPool *pool) {
    if (pool == nullptr) return 1;
    return settings.threads > 0 ? settings.threads : workerPoolSize(pool);
}

Outcome probeFile(const std::string &path, IhlInfo *info) {
    IhlError error;
    if (ihlProbeFile(path.c_str(), info, &error) != IHL_OK) return layerFailure("", error);
    return Outcome();
}

Outcome decodeFile(const std::string &in, const std::string &out, const ConvertSettings &settings, WorkerPool *pool) {
    const ImageFormat *format = formatForOutputName(out);
    if (format == nullptr) return failure(out + ": " + outputNameRefusal());
    return decodeFileAs(in, out, format, settings, pool);
}

Outcome decodeFileAs(const std::string &in, const std::string &out, const ImageFormat *format,
                     const ConvertSettings &settings, WorkerPool *pool) {
    if (settings.previewSide > 0) return decodePreview(in, out, settings.previewSide, settings, pool);
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    Outcome opening;
    int inputFd = -1;
    if (!openDecodeInput(in, settings.maxPixels, &reader, &info, &opening, &inputFd)) return opening;
    const std::string refusal = decodeRefusal(format, pixelLayoutOf(info), settings);
    if (!refusal.empty()) {
        ihlClose(reader);
        if (inputFd >= 0) close(inputFd);
        return failure(refusal);
    }
    const bool withWorldFile = settings.worldFile && settings.georeferencing && info.hasGeoTransform &&
                               formatTakesWorldFile(format);
    IhlOutput output, world;
    world.fd = world.slot = -1;  // none yet; discarding it then does nothing
    Outcome outcome;
    // A device or FIFO takes the rows as they come unless the writer seeks.
    const int32_t flags = writerSeeks(format) ? 0 : IHL_OUTPUT_APPENDS_ONLY;
    if (ihlOutputCreateWith(out.c_str(), flags, &output, &error) != IHL_OK) {
        outcome = layerFailure(out + ": ", error);
    } else {
        outcome = writeImage(reader, info, settings, format, output.fd, out, pool, inputFd);
        if (outcome.ok && withWorldFile) outcome = prepareWorldFile(out, info.geoTransform, &world);
        // The image first: a world file never stands beside no image.
        if (outcome.ok) commitWithDigest(&output, out, settings.digest, &outcome);
        if (outcome.ok && withWorldFile && ihlOutputCommit(&world, &error) != IHL_OK) {
            outcome = layerFailure(worldFilePathFor(out) + ": ", error);
        }
        ihlOutputDiscard(&output);
        ihlOutputDiscard(&world);
    }
    ihlClose(reader);
    if (inputFd >= 0) close(inputFd);
    return outcome;
}

Outcome decodeToDescriptor(const std::string &in, int fd, const ImageFormat *format, const std::string &name,
                           const ConvertSettings &settings, WorkerPool *pool) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    Outcome opening;
    int inputFd = -1;
    if (!openDecodeInput(in, settings.maxPixels, &reader, &info, &opening, &inputFd)) return opening;
    const std::string refusal = decodeRefusal(format, pixelLayoutOf(info), settings);
    if (!refusal.empty()) {
        ihlClose(reader);
        if (inputFd >= 0) close(inputFd);
        return failure(refusal);
    }
    const Outcome outcome = writeImage(reader, info, settings, format, fd, name, pool, inputFd);
    ihlClose(reader);
    if (inputFd >= 0) close(inputFd);
    return outcome;
}

Outcome encodeFile(const std::string &in, const std::string &out, const ConvertSettings &settings, WorkerPool *pool) {
    if (encodesSamples(in, settings)) return encodeSamplesFile(in, out, settings, pool);
    ImageReader reader;
    Outcome outcome;
    if (!openEncodeInput(in, settings.threshold, pool, settings.maxPixels, settings.page, &reader, &outcome)) {
        return outcome;
    }
    IhlWriteOptions options;
    RowsFromReader source = {&reader, "", settings.invert};
    IhlError error;
    const bool described = writeOptionsFor(in, reader, settings, &options, &outcome);
    options.threads = bandThreads(settings, pool);  // a large image is saved in bands
    IhlOutput output;
    output.fd = output.slot = -1;  // none yet; discarding it then does nothing
    if (described && ihlOutputCreate(out.c_str(), &output, &error) != IHL_OK) {
        outcome = layerFailure(out + ": ", error);
    } else if (described && ihlWriteOutputBands(&output, &options, readSourceRows, &source, &error) != IHL_OK) {
        // (A reader's own reason is the input's, the layer's the output's.)
        outcome = source.error.empty() ? layerFailure(out + ": ", error) : failure(source.error);
    } else if (described) {
        commitWithDigest(&output, out, settings.digest, &outcome);
    }
    ihlOutputDiscard(&output);
    closeImageReader(&reader);
    if (outcome.ok) describeEncoded(options, &outcome);
    return outcome;
}

Outcome encodeToDescriptor(const std::string &in, int fd, const std::string &name, const ConvertSettings &settings,
                           WorkerPool *pool) {
    if (encodesSamples(in, settings)) return encodeSamplesToDescriptor(in, fd, name, settings, pool);
    ImageReader reader;
    Outcome outcome;
    if (!openEncodeInput(in, settings.threshold, pool, settings.maxPixels, settings.page, &reader, &outcome)) {
        return outcome;
    }
    IhlWriteOptions options;
    RowsFromReader source = {&reader, "", settings.invert};
    int descriptor = fd;
    const IhlStream stream = {&descriptor, readFromFd, writeToFd, seekFd, nullptr};
    IhlError error;
    const bool described = writeOptionsFor(in, reader, settings, &options, &outcome);
    options.threads = bandThreads(settings, pool);  // a large image is saved in bands
    if (!described) {
        // refused before anything is written: outcome says why
    } else if (lseek(fd, 0, SEEK_SET) < 0) {
        outcome = outputFailure(name + ": cannot write: " + strerror(errno));
    } else if (ihlWriteStreamBands(&stream, &options, readSourceRows, &source, &error) != IHL_OK) {
        outcome = source.error.empty() ? layerFailure(name + ": ", error) : failure(source.error);
    }
    closeImageReader(&reader);
    if (outcome.ok) describeEncoded(options, &outcome);
    return outcome;
}

Outcome decodeSet(const std::vector<std::string> &ins, const std::string &out, const ImageFormat *format,
                  const ConvertSettings &settings, WorkerPool *pool, size_t *failedInput,
                  std::vector<PageSize> *pages) {
    SheetSet set;
    Outcome outcome = judgeSheets(ins, settings, &set, failedInput, pages);
    if (outcome.ok) outcome = writeSheets(&set, out, format, settings, pool, *pages, failedInput);
    closeSheets(&set);
    return outcome;
}

Outcome judgeSheets(const std::vector<std::string> &ins, const ConvertSettings &settings, SheetSet *set,
                    size_t *failedInput, std::vector<PageSize> *pages) {
    closeSheets(set);
    pages->clear();
    *failedInput = ins.size();
    if (ins.empty()) return failure("a set of sheets needs at least one sheet");
    set->sheets.resize(ins.size());
    bool keeping = true;
    for (size_t i = 0; i < ins.size(); ++i) {
        JudgedSheet &sheet = set->sheets[i];
        Outcome judged = judgeSheet(ins[i], settings, keeping && i < SET_SHEETS_KEPT_OPEN, &sheet);
        if (!judged.ok && outOfDescriptors(judged) && releaseKeptSheets(set, i)) {
            keeping = false;  // the process's limit is lower than the sheets kept
            judged = judgeSheet(ins[i], settings, false, &sheet);
        }
        if (!judged.ok) {
            *failedInput = i;
            return judged;
        }
        pages->push_back({sheet.info.width, sheet.info.height, settings.dpi > 0 ? settings.dpi : sheet.info.dpi,
                          pixelLayoutOf(sheet.info)});
    }
    return Outcome();
}

Outcome writeSheets(SheetSet *set, const std::string &out, const ImageFormat *format, const ConvertSettings &settings,
                    WorkerPool *pool, const std::vector<PageSize> &pages, size_t *failedInput) {
    *failedInput = set->sheets.size();
    if (set->sheets.empty() || pages.size() != set->sheets.size()) {
        return failure("a set of sheets needs every sheet judged first");
    }
    // A sheet the format cannot hold is refused, named, before the output exists.
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string refusal = decodeRefusal(format, pages[i].layout, settings);
        if (refusal.empty()) continue;
        *failedInput = i;
        return failure(refusal);
    }
    IhlOutput output;
    IhlError error;
    if (ihlOutputCreate(out.c_str(), &output, &error) != IHL_OK) return layerFailure(out + ": ", error);
    ImageWriter writer;
    std::string message;
    Outcome outcome;
    if (!openPagesWriter(format, output.fd, pages.data(), static_cast<int32_t>(pages.size()), &writer, &message,
                         pool, settings.compression)) {
        outcome = outputFailure(out + ": " + message);
    } else {
        outcome = writePages(set, &writer, settings, out, failedInput);
        closeImageWriter(&writer);
        if (outcome.ok) commitWithDigest(&output, out, settings.digest, &outcome);
    }
    ihlOutputDiscard(&output);
    return outcome;
}

void closeSheets(SheetSet *set) {
    for (JudgedSheet &sheet : set->sheets) {
        if (sheet.fd >= 0) close(sheet.fd);
        sheet.fd = -1;
    }
    set->sheets.clear();
}

Outcome countEncodePages(const std::string &in, int32_t *pages) {
    InputFile input;
    std::string message;
    if (!openInputFile(in, &input, &message)) {
        Outcome outcome = failure(message);
        outcome.fileSystem = input.systemError != 0;
        outcome.systemError = input.systemError;
        return outcome;
    }
    message = encodeRefusal(&input);
    const ImageFormat *format = input.imageFormat;
    int32_t counted = 1;
    if (message.empty() && format->countPages != nullptr &&
        !guarded(&message, [&] { return (counted = format->countPages(input.file, &message)) >= 1; })) {
        counted = -1;
    }
    closeInputFile(&input);
    if (!message.empty() || counted < 1) return failure(message);
    *pages = counted;
    return Outcome();
}
