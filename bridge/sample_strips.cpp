/*
 * Judges whether a file can hold the rows its header claims, then serves those rows decoded, one
 * at a time, from a single buffer that each decode overwrites. Judging is a step of its own:
 * sampleStripsOpen calls it only for a type without a codec. The codec starts at the first
 * sampleStripsRow, not at open, and started records whether its end is still owed. Decoding only
 * moves forward, so going back means starting again from row 0.
 */
#include "bridge/sample_strips.h"

#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"
#include "module/interface/ingrrle.h"

int32_t judgeSampleStrips(const IhlInfo *info, IhlError *error) {
    const RowCodec *codec = findRowCodec(info->pixelType);
    char type[96];
    rowTypeName(info->pixelType, type, sizeof type);
    if (codec == nullptr) return failWith(error, IHL_UNSUPPORTED, 0, "%s is not decoded here", type);
    // Comes before the file size is looked at, so the limit holds for a source of unknown size
    // too.
    if (info->rowBytes > SAMPLE_ROW_BYTES_MAX) {
        return failWith(error, IHL_IMPLAUSIBLE, 0, "header claims rows of %d pixels of %s, %lld bytes each; %lld at most are read",
                        info->width, type, static_cast<long long>(info->rowBytes),
                        static_cast<long long>(SAMPLE_ROW_BYTES_MAX));
    }
    if (info->fileSize < 0) return IHL_OK;
    // A file no longer than its header has 0 bytes of data, never a negative count: 500 bytes with
    // a 512-byte header give 0.
    const int64_t data = info->fileSize > info->headerLength ? info->fileSize - info->headerLength : 0;
    const int64_t least = codec->leastBytes(info->pixelType, info->width, info->height);
    if (data < least) {
        return failWith(error, IHL_IMPLAUSIBLE, 0,
                        "header claims %d rows of %d pixels of %s, at least %lld bytes, but the file's %lld bytes "
                        "hold %lld behind its header",
                        info->height, info->width, type, static_cast<long long>(least),
                        static_cast<long long>(info->fileSize), static_cast<long long>(data));
    }
    return IHL_OK;
}

int32_t sampleStripsOpen(SampleStrips *strips, const AttachedStream *file, const IhlInfo *info, IhlError *error) {
    memset(strips, 0, sizeof *strips);
    strips->codec = findRowCodec(info->pixelType);
    if (strips->codec == nullptr) return judgeSampleStrips(info, error);
    int32_t result = byteSourceOpenFile(&strips->source, file, info->headerLength, -1, error);
    if (result != IHL_OK) return result;
    rowDecodingInit(&strips->decoding, &strips->source, info->pixelType, info->width, info->height);
    strips->row = static_cast<uint8_t *>(malloc(static_cast<size_t>(strips->decoding.rowBytes)));
    if (strips->row == nullptr) {
        // Closes the source opened above, as active is still 0 here.
        sampleStripsClose(strips);
        return failWithCode(error, FLT_NO_MEMORY);
    }
    strips->active = 1;
    return IHL_OK;
}

int32_t sampleStripsRow(SampleStrips *strips, int32_t row, const uint8_t **bits, IhlError *error) {
    RowDecoding *decoding = &strips->decoding;
    if (row < 0 || row >= decoding->height) return failWith(error, IHL_BAD_ARGUMENT, 0, "no row %d", row);
    // decoding->row is the next row to decode. After row 5 it is 6, so asking for 5 again also
    // restarts and decodes rows 0 to 5.
    if (!strips->started || row < decoding->row) {
        if (strips->started) strips->codec->end(decoding);
        // Cleared before start, so that a failed start leaves no second end to be called by
        // sampleStripsClose.
        strips->started = 0;
        const int32_t result = strips->codec->start(decoding, error);
        if (result != IHL_OK) return result;
        strips->started = 1;
    }
    // Rows skipped over are decoded too: with decoding->row at 3, asking for 5 decodes 3, 4 and 5,
    // and the buffer keeps the last.
    while (decoding->row <= row) {
        const int32_t result = strips->codec->decodeRow(decoding, strips->row, error);
        if (result != IHL_OK) {
            // Asked again, the decode starts over and fails at the same row.
            strips->codec->end(decoding);
            strips->started = 0;
            return result;
        }
    }
    *bits = strips->row;
    return IHL_OK;
}

void sampleStripsClose(SampleStrips *strips) {
    // The codec ends first, while the source its decoding points to is still open.
    if (strips->started) strips->codec->end(&strips->decoding);
    byteSourceClose(&strips->source);
    free(strips->row);
    memset(strips, 0, sizeof *strips);
}
