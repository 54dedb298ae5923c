// ingrrle: a host of the filter module. It reaches the module only through
// its exported entry points and the stand-in kernel, as the toolkit would.
#include <stdio.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "interface/ingrrle.h"
#include "standin_kernel/standin_kernel.h"
#include "tool/pbm.h"

namespace {

const char *describeResult(int32_t code) {
    switch (code) {
    case FLT_NO_MEMORY: return "out of memory";
    case FLT_WRITE_ERROR: return "write failed";
    case FLT_READ_ERROR: return "file is too short or cannot be read";
    case FLT_NO_FILE_NAME: return "no file name given";
    case FLT_BAD_FORMAT: return "not an Intergraph type-9 file, or its run data is damaged";
    case FLT_OPEN_ERROR: return "cannot open file";
    case FLT_CREATE_ERROR: return "cannot create file";
    case FLT_BAD_BITS_PER_PIXEL: return "more than 1 bit per pixel requested";
    default: return "failed";
    }
}

void usage(FILE *to) {
    fprintf(to,
            "usage: ingrrle info FILE...\n"
            "       ingrrle decode IN.rle OUT.pbm\n"
            "       ingrrle encode IN.pbm OUT.rle\n");
}

// Probes one file; fills info and returns the module's result.
int32_t probe(const char *path, FileInfo *info) {
    const int32_t handle = hostOpen(path, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    if (handle < 0) return FLT_OPEN_ERROR;
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.fileInfo = info;
    const int32_t result = fltInfo(&request);
    hostClose(handle);
    return result;
}

int commandInfo(int argc, char **argv) {
    if (argc < 1) {
        usage(stderr);
        return 2;
    }
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        FileInfo info;
        memset(&info, 0, sizeof info);
        const int32_t result = probe(argv[i], &info);
        if (result != FLT_OK) {
            fprintf(stderr, "%s: %s\n", argv[i], describeResult(result));
            status = 1;
            continue;
        }
        printf("%s: %u x %u, %u bit, image size %u, %s\n", argv[i], info.width, info.height,
               info.bitsPerPixel, info.imageSize, info.compressionName);
    }
    return status;
}

// The host's bitmap for a decode. The module hands the bitmap pointer back to
// every RowCallback, so the host's own state rides along behind it.
struct DecodeHost {
    HostBitmap bitmap;
    FILE *out;
    size_t rowBytes;
    bool writeFailed;
};

int32_t FLT_CALL storeRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t, int32_t,
                          uint32_t) {
    DecodeHost *host = reinterpret_cast<DecodeHost *>(bitmap);
    if (fwrite(row, 1, host->rowBytes, host->out) != host->rowBytes) {
        host->writeFailed = true;
        return -1;
    }
    return FLT_OK;
}

int commandDecode(int argc, char **argv) {
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    const char *in = argv[0];
    const char *outPath = argv[1];
    FileInfo info;
    memset(&info, 0, sizeof info);
    int32_t result = probe(in, &info);
    if (result != FLT_OK) {
        fprintf(stderr, "%s: %s\n", in, describeResult(result));
        return 1;
    }
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX - 32 || info.height > INT32_MAX) {
        fprintf(stderr, "%s: image size %u x %u is not supported\n", in, info.width, info.height);
        return 1;
    }

    DecodeHost host;
    memset(&host, 0, sizeof host);
    host.bitmap.width = static_cast<int32_t>(info.width);
    host.bitmap.height = static_cast<int32_t>(info.height);
    host.rowBytes = (info.width + 7u) / 8u;
    host.bitmap.bytesPerLine = static_cast<uint32_t>((host.rowBytes + 3u) & ~static_cast<size_t>(3));
    host.out = fopen(outPath, "wb");
    if (host.out == nullptr) {
        fprintf(stderr, "%s: cannot create: %s\n", outPath, strerror(errno));
        return 1;
    }
    pbmWriteHeader(host.out, host.bitmap.width, host.bitmap.height);

    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = in;
    request.bitmap = &host.bitmap;
    request.rowCallback = storeRow;
    result = fltLoad(&request);
    standinFreePalette(host.bitmap.palette);
    const bool closed = fclose(host.out) == 0;
    if (result != FLT_OK || !closed) {
        if (host.writeFailed || !closed) {
            fprintf(stderr, "%s: write failed\n", outPath);
        } else {
            fprintf(stderr, "%s: %s\n", in, describeResult(result));
        }
        remove(outPath);
        return 1;
    }
    return 0;
}

// The host side of a save: the source bitmap with the host's state behind it.
struct EncodeHost {
    HostBitmap source;
    HostBitmap converted;
    PbmReader reader;
    std::vector<uint8_t> row;
    uint8_t colourRecord[12];
    std::string error;
};

int32_t FLT_CALL beginPbmConversion(HostBitmap *bitmap, HostBitmap **convertedBitmap, int32_t,
                                    uint32_t *, uint8_t **convertedRow, int32_t, uint32_t, uint32_t,
                                    uint8_t **colourRecord) {
    EncodeHost *host = reinterpret_cast<EncodeHost *>(bitmap);
    *convertedBitmap = &host->converted;
    *convertedRow = host->row.data();
    *colourRecord = host->colourRecord;
    return 1;
}

int32_t FLT_CALL endPbmConversion(HostBitmap *, HostBitmap **, uint32_t *, uint8_t **, uint8_t **) {
    return 1;
}

int32_t FLT_CALL getPbmRow(HostBitmap *bitmap, HostBitmap *, uint8_t *convertedRow, int32_t, int32_t,
                           uint32_t, uint32_t, uint32_t, uint8_t *) {
    EncodeHost *host = reinterpret_cast<EncodeHost *>(bitmap);
    return pbmReadRow(&host->reader, convertedRow, &host->error) ? 1 : 0;
}

int commandEncode(int argc, char **argv) {
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    const char *in = argv[0];
    const char *outPath = argv[1];
    EncodeHost host;
    memset(&host.source, 0, sizeof host.source);
    memset(&host.converted, 0, sizeof host.converted);
    if (!pbmOpen(&host.reader, in, &host.error)) {
        fprintf(stderr, "%s: %s\n", in, host.error.c_str());
        return 1;
    }
    host.source.width = host.converted.width = host.reader.width;
    host.source.height = host.converted.height = host.reader.height;
    host.row.assign((static_cast<size_t>(host.reader.width) + 7) / 8, 0);
    // Bit value 0 of a PBM row is white.
    memset(host.colourRecord, 0, sizeof host.colourRecord);
    host.colourRecord[8] = host.colourRecord[9] = host.colourRecord[10] = 255;

    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = outPath;
    request.bitmap = &host.source;
    request.bitsPerPixel = 1;
    request.beginConversion = beginPbmConversion;
    request.endConversion = endPbmConversion;
    request.getRow = getPbmRow;
    const int32_t result = fltSave(&request);
    pbmClose(&host.reader);
    if (result != FLT_OK) {
        if (!host.error.empty()) {
            fprintf(stderr, "%s: %s\n", in, host.error.c_str());
        } else {
            fprintf(stderr, "%s: %s\n", outPath, describeResult(result));
        }
        // The tool owns the output: a failed save must not look like a good file.
        remove(outPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "info") return commandInfo(argc - 2, argv + 2);
    if (command == "decode") return commandDecode(argc - 2, argv + 2);
    if (command == "encode") return commandEncode(argc - 2, argv + 2);
    if (command == "--help" || command == "-h" || command == "help") {
        usage(stdout);
        return 0;
    }
    fprintf(stderr, "ingrrle: unknown command '%s'\n", command.c_str());
    usage(stderr);
    return 2;
}
