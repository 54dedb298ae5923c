#include "converter/convert.h"

#include "converter/image_format.h"
#include "converter/input_file.h"
#include "interface/ingrrle.h"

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

// A format's own reason when it gave one (the output side's), else the host
// layer's (the input side's).
Outcome failure(const std::string &own, const IhlError &error) {
    return own.empty() ? layerFailure("", error) : outputFailure(own);
}

struct RowsToWriter {
    ImageWriter *writer;
    std::string error;
};

int32_t writeDecodedRow(void *user, int32_t, const uint8_t *row) {
    RowsToWriter *target = static_cast<RowsToWriter *>(user);
    return target->writer->format->writeRow(target->writer, row, &target->error) ? 1 : -1;
}

struct RowsFromReader {
    ImageReader *reader;
    std::string error;
};

int32_t readSourceRow(void *user, int32_t, uint8_t *row) {
    RowsFromReader *source = static_cast<RowsFromReader *>(user);
    return source->reader->format->readRow(source->reader, row, &source->error) ? 1 : -1;
}

// Decodes every row of `reader` into a new file of `format` at the output.
Outcome writeImage(IhlReader *reader, const IhlInfo &info, double dpi, const ImageFormat *format, IhlOutput *output,
                   WorkerPool *pool) {
    ImageWriter writer;
    RowsToWriter target = {&writer, ""};
    IhlError error;
    if (!openImageWriter(format, output->fd, info.width, info.height, dpi, &writer, &target.error, pool)) {
        return outputFailure(std::string(output->targetPath) + ": " + target.error);
    }
    Outcome outcome;
    if (ihlReadAll(reader, writeDecodedRow, &target, &error) != IHL_OK) {
        outcome = failure(target.error, error);
    } else if (!format->finishWriter(&writer, &target.error)) {
        outcome = outputFailure(std::string(output->targetPath) + ": " + target.error);
    }
    closeImageWriter(&writer);
    return outcome;
}

}  // namespace

Outcome probeFile(const std::string &path, IhlInfo *info) {
    IhlError error;
    if (ihlProbeFile(path.c_str(), info, &error) != IHL_OK) return layerFailure("", error);
    return Outcome();
}

Outcome decodeFile(const std::string &in, const std::string &out, double dpi, WorkerPool *pool) {
    const ImageFormat *format = formatForOutputName(out);
    if (format == nullptr) return failure(out + ": the output must end in .png, .tif, .tiff, .pbm or .pdf");
    return decodeFileAs(in, out, format, dpi, pool);
}

Outcome decodeFileAs(const std::string &in, const std::string &out, const ImageFormat *format, double dpi,
                     WorkerPool *pool) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    // Refuses, before any output exists, what is not a type-9 file and a
    // header that claims more rows than the file holds.
    if (ihlOpenFile(in.c_str(), &reader, &info, &error) != IHL_OK) return layerFailure("", error);
    IhlOutput output;
    Outcome outcome;
    if (ihlOutputCreate(out.c_str(), &output, &error) != IHL_OK) {
        outcome = layerFailure(out + ": ", error);
    } else {
        outcome = writeImage(reader, info, dpi > 0 ? dpi : info.dpi, format, &output, pool);
        if (outcome.ok && ihlOutputCommit(&output, &error) != IHL_OK) outcome = layerFailure(out + ": ", error);
        ihlOutputDiscard(&output);
    }
    ihlClose(reader);
    return outcome;
}

Outcome encodeFile(const std::string &in, const std::string &out, int threshold, WorkerPool *pool) {
    InputFile input;
    std::string message;
    if (!openInputFile(in, &input, &message)) {
        Outcome outcome = failure(message);
        outcome.fileSystem = input.systemError != 0;
        outcome.systemError = input.systemError;
        return outcome;
    }
    message = encodeRefusal(&input);
    if (!message.empty()) {
        closeInputFile(&input);
        return failure(message);
    }
    ImageReader reader;
    FILE *file = input.file;
    input.file = nullptr;  // the reader owns it from here
    if (!openImageReader(input.imageFormat, file, threshold, &reader, &message, pool)) return failure(message);

    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, reader.width, reader.height);
    for (int i = 0; i < 3; ++i) options.zeroColour[i] = reader.zeroColour[i];
    RowsFromReader source = {&reader, ""};
    IhlError error;
    Outcome outcome;
    if (ihlWriteFile(out.c_str(), &options, readSourceRow, &source, &error) != IHL_OK) {
        // (A reader's own reason is the input's, the layer's the output's.)
        outcome = source.error.empty() ? layerFailure(out + ": ", error) : failure(source.error);
    }
    closeImageReader(&reader);
    return outcome;
}
