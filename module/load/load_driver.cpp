// fltLoad: opens the named file, validates its header, gives the bitmap its
// palette and feeds the run data to the decoder chunk by chunk.
#include "module/format/raster_format.h"
#include "module/host/kernel.h"
#include "module/interface/ingrrle.h"
#include "module/load/decoder.h"

namespace {

// Entry 0 white, entry 1 black: background loads as bit 0, foreground as 1.
constexpr uint8_t LOAD_PALETTE[HOST_PALETTE_ENTRIES * 4] = {0xFF, 0xFF, 0xFF, 0x00,
                                                            0x00, 0x00, 0x00, 0x00};

// What fltLoad makes of the decoder's last word. A refusal of the host's is
// read from the state, so no answer can pass for one of the decoder's own
// signals: negative answers come back unchanged, 0 and other positive ones
// (FLT_NEED_MORE's value among them) as FLT_BAD_FORMAT.
int32_t loadResult(const DecodeState *state, DecodeStatus status) {
    switch (status) {
    case DecodeStatus::IMAGE_DONE:
        return FLT_OK;
    case DecodeStatus::HOST_STOPPED:
        return state->hostAnswer < 0 ? state->hostAnswer : FLT_BAD_FORMAT;
    case DecodeStatus::GO_ON:
    case DecodeStatus::NEED_MORE:
    case DecodeStatus::RUN_PAST_WIDTH:
        break;
    }
    return FLT_BAD_FORMAT;
}

// Reads chunks until the decoder has delivered the last row or fails.
int32_t readRunData(DecodeState *state, int32_t handle, uint8_t *chunk) {
    for (;;) {
        const int32_t got = hostRead(handle, chunk, READ_CHUNK_SIZE);
        if (got < 0) return FLT_READ_ERROR;
        if (got == 0) return FLT_BAD_FORMAT;  // the file ends before the last row
        const DecodeStatus status = decodeRunData(state, chunk, static_cast<uint32_t>(got));
        if (status != DecodeStatus::NEED_MORE) return loadResult(state, status);
    }
}

}  // namespace

int32_t FLT_CALL fltLoad(LoadRequest *request) {
    if (request->fileName == nullptr) return FLT_NO_FILE_NAME;
    const int32_t handle = hostOpen(request->fileName, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    if (handle < 0) return FLT_OPEN_ERROR;

    uint8_t header[HEADER_READ_SIZE];
    if (hostRead(handle, header, HEADER_READ_SIZE) != HEADER_READ_SIZE) {
        hostClose(handle);
        return FLT_READ_ERROR;
    }
    if (validateHeader(header) != FLT_OK) {
        hostClose(handle);
        return FLT_BAD_FORMAT;
    }

    DecodeState state;
    const int32_t setUp = initDecodeState(&state, request, header);
    if (setUp < FLT_OK) {
        hostClose(handle);
        return setUp;
    }

    HostBitmap *bitmap = request->bitmap;
    bitmap->palette = hostCreatePalette(LOAD_PALETTE, HOST_PALETTE_ENTRIES);
    bitmap->auxWord2 = 0;
    bitmap->auxWord1 = 0;

    hostSeek(handle, static_cast<int32_t>(headerLength(header)), HOST_SEEK_SET);
    uint8_t *chunk = static_cast<uint8_t *>(hostAlloc(READ_CHUNK_SIZE));
    if (chunk == nullptr) {
        hostClose(handle);
        releaseDecodeState(&state);
        return FLT_NO_MEMORY;
    }

    const int32_t result = readRunData(&state, handle, chunk);
    hostFree(chunk);
    releaseDecodeState(&state);
    hostClose(handle);
    return result;
}
