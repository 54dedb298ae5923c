#include "converter/preview.h"

#include <errno.h>
#include <png.h>
#include <string.h>

#include <algorithm>

#include "bridge/ingrrle_host.h"
#include "converter/image_format.h"

namespace {

std::vector<int32_t> boxBounds(int32_t source, int32_t target) {
    std::vector<int32_t> bounds(static_cast<size_t>(target) + 1);
    for (int32_t i = 0; i <= target; ++i) {
        bounds[i] = static_cast<int32_t>(static_cast<int64_t>(i) * source / target);
    }
    return bounds;
}

// Set bits per byte value, made by the compiler: the portable popcount is a
// library call per byte, which costs more than the decoding.
struct ByteBits {
    uint8_t count[256];
    constexpr ByteBits() : count() {
        for (int value = 0; value < 256; ++value) {
            count[value] = static_cast<uint8_t>((value & 1) + ((value >> 1) & 1) + ((value >> 2) & 1) +
                                                ((value >> 3) & 1) + ((value >> 4) & 1) + ((value >> 5) & 1) +
                                                ((value >> 6) & 1) + ((value >> 7) & 1));
        }
    }
};
constexpr ByteBits BYTE_BITS;

// Which preview column each source pixel falls in, and for each byte of a
// row where it is split between columns: 0 when all its pixels fall in one,
// 1 to 7 for the first pixel of the next column when the rest fall in that
// one, MANY_SPLITS otherwise. Whole parts of a byte are counted at once.
const uint8_t MANY_SPLITS = 255;

struct ColumnMap {
    std::vector<int32_t> boxOfPixel;
    std::vector<uint8_t> byteSplit;
};

ColumnMap columnMap(const std::vector<int32_t> &bounds, int32_t width) {
    ColumnMap map;
    map.boxOfPixel.resize(static_cast<size_t>(width));
    for (size_t box = 0; box + 1 < bounds.size(); ++box) {
        for (int32_t x = bounds[box]; x < bounds[box + 1]; ++x) map.boxOfPixel[x] = static_cast<int32_t>(box);
    }
    const size_t bytes = rowBytesFor(width);
    map.byteSplit.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const int32_t first = static_cast<int32_t>(8 * i);
        const int32_t last = std::min<int32_t>(first + 7, width - 1);
        const int32_t box = map.boxOfPixel[first];
        if (box == map.boxOfPixel[last]) {
            map.byteSplit[i] = 0;
        } else if (last < 8 * static_cast<int32_t>(i) + 7 || map.boxOfPixel[last] != box + 1) {
            map.byteSplit[i] = MANY_SPLITS;  // (and the last, short byte: bit by bit)
        } else {
            map.byteSplit[i] = static_cast<uint8_t>(bounds[box + 1] - first);
        }
    }
    return map;
}

void countByte(uint8_t byte, size_t index, const ColumnMap &map, uint32_t *black) {
    const uint8_t split = map.byteSplit[index];
    const int32_t box = map.boxOfPixel[8 * index];
    if (split == 0) {
        black[box] += BYTE_BITS.count[byte];
    } else if (split != MANY_SPLITS) {
        const unsigned before = (0xff00u >> split) & 0xff;
        black[box] += BYTE_BITS.count[byte & before];
        black[box + 1] += BYTE_BITS.count[byte & ~before & 0xff];
    } else {
        for (size_t bit = 0; bit < 8 && 8 * index + bit < map.boxOfPixel.size(); ++bit) {
            if ((byte >> (7 - bit)) & 1) ++black[map.boxOfPixel[8 * index + bit]];
        }
    }
}

// Adds each black pixel of `row` to its preview column's count. Only the
// bytes that hold black are looked at, a word of white at a time skipped,
// so the cost follows the ink, not the sheet.
void countBlack(const uint8_t *row, size_t rowBytes, const ColumnMap &map, uint32_t *black) {
    size_t i = 0;
    for (; i + 8 <= rowBytes; i += 8) {
        uint64_t word;
        memcpy(&word, row + i, sizeof word);
        if (word == 0) continue;
        for (size_t j = i; j < i + 8; ++j) {
            if (row[j] != 0) countByte(row[j], j, map, black);
        }
    }
    for (; i < rowBytes; ++i) countByte(row[i], i, map, black);
}

struct PngErrorText {
    char message[200];
};

void previewPngError(png_structp png, png_const_charp message) {
    PngErrorText *text = static_cast<PngErrorText *>(png_get_error_ptr(png));
    snprintf(text->message, sizeof text->message, "%s", message);
    png_longjmp(png, 1);
}
void previewPngWarning(png_structp, png_const_charp) {}

// The preview as it is made: black counts per preview column for the band
// of source rows under way, written out as each band completes.
struct PreviewState {
    PreviewGrid grid;
    ColumnMap columns;
    size_t rowBytes = 0;
    bool invert;
    std::vector<uint32_t> black;  // per preview column, in the current band
    std::vector<uint8_t> greys;   // one preview row
    int32_t band = 0;             // the preview row being gathered
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorText errors = {""};
    std::string error;
};

bool writePreviewRow(PreviewState *state) {
    const PreviewGrid &grid = state->grid;
    const uint64_t rows = static_cast<uint64_t>(grid.y0[state->band + 1] - grid.y0[state->band]);
    for (int32_t x = 0; x < grid.width; ++x) {
        const uint64_t area = rows * static_cast<uint64_t>(grid.x0[x + 1] - grid.x0[x]);
        // The share of black, rounded to the nearest grey: 0 all black.
        const uint64_t white = area - state->black[x];
        const uint8_t grey = static_cast<uint8_t>((white * 255 + area / 2) / area);
        state->greys[x] = state->invert ? static_cast<uint8_t>(255 - grey) : grey;
    }
    if (setjmp(png_jmpbuf(state->png))) {
        state->error = std::string("PNG: ") + state->errors.message;
        return false;
    }
    png_write_row(state->png, state->greys.data());
    std::fill(state->black.begin(), state->black.end(), 0);
    ++state->band;
    return true;
}

int32_t takeRow(void *user, int32_t y, const uint8_t *row) {
    PreviewState *state = static_cast<PreviewState *>(user);
    const PreviewGrid &grid = state->grid;
    countBlack(row, state->rowBytes, state->columns, state->black.data());
    if (y + 1 == grid.y0[state->band + 1] && !writePreviewRow(state)) return -1;
    return 1;
}

bool startPng(PreviewState *state, int fd) {
    state->file = streamOnDuplicate(fd);
    if (state->file == nullptr) {
        state->error = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->errors, previewPngError, previewPngWarning);
    state->info = state->png != nullptr ? png_create_info_struct(state->png) : nullptr;
    if (state->info == nullptr) {
        state->error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(state->png))) {
        state->error = std::string("PNG: ") + state->errors.message;
        return false;
    }
    png_init_io(state->png, state->file);
    // A preview is small and made by the thousand: quick compression.
    png_set_compression_level(state->png, 1);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(state->grid.width),
                 static_cast<png_uint_32>(state->grid.height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state->png, state->info);
    return true;
}

bool finishPng(PreviewState *state) {
    if (setjmp(png_jmpbuf(state->png))) {
        state->error = std::string("PNG: ") + state->errors.message;
        return false;
    }
    png_write_end(state->png, nullptr);
    const bool closed = fclose(state->file) == 0;
    state->file = nullptr;
    if (!closed) state->error = std::string("cannot write: ") + strerror(errno);
    return closed;
}

void releasePng(PreviewState *state) {
    if (state->png != nullptr) png_destroy_write_struct(&state->png, &state->info);
    if (state->file != nullptr) fclose(state->file);
    state->file = nullptr;
}

Outcome failed(const std::string &message, bool fileSystem) {
    Outcome outcome;
    outcome.ok = false;
    outcome.message = message;
    outcome.fileSystem = fileSystem;
    return outcome;
}

}  // namespace

PreviewGrid previewGrid(int32_t width, int32_t height, int32_t side) {
    PreviewGrid grid;
    const int32_t longer = width > height ? width : height;
    if (longer <= side) {
        grid.width = width;
        grid.height = height;
    } else {
        // Rounded, and never below one pixel for a very long thin sheet.
        grid.width = static_cast<int32_t>((static_cast<int64_t>(width) * side + longer / 2) / longer);
        grid.height = static_cast<int32_t>((static_cast<int64_t>(height) * side + longer / 2) / longer);
        if (grid.width < 1) grid.width = 1;
        if (grid.height < 1) grid.height = 1;
    }
    grid.x0 = boxBounds(width, grid.width);
    grid.y0 = boxBounds(height, grid.height);
    return grid;
}

Outcome decodePreview(const std::string &in, const std::string &out, int32_t side, const ConvertSettings &settings) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    if (ihlOpenFile(in.c_str(), &reader, &info, &error) != IHL_OK) return failed(error.message, error.systemError != 0);
    // A tiled file's unstored tiles cost it next to nothing: its size is held
    // to the budget, as for any decode.
    if (info.tileSize > 0 && ihlCheckPixels(info.width, info.height, settings.maxPixels, &error) != IHL_OK) {
        ihlClose(reader);
        return failed("tiled file: " + std::string(error.message), false);
    }
    PreviewState state;
    state.grid = previewGrid(info.width, info.height, side);
    state.columns = columnMap(state.grid.x0, info.width);
    state.rowBytes = rowBytesFor(info.width);
    state.invert = settings.invert;
    state.black.assign(static_cast<size_t>(state.grid.width), 0);
    state.greys.resize(static_cast<size_t>(state.grid.width));
    IhlOutput output;
    Outcome outcome;
    if (ihlOutputCreate(out.c_str(), &output, &error) != IHL_OK) {
        outcome = failed(out + ": " + error.message, true);
    } else {
        if (!startPng(&state, output.fd)) {
            outcome = failed(out + ": " + state.error, true);
        } else if (ihlReadAll(reader, takeRow, &state, &error) != IHL_OK) {
            outcome = state.error.empty() ? failed(error.message, error.systemError != 0)
                                          : failed(out + ": " + state.error, true);
        } else if (!finishPng(&state)) {
            outcome = failed(out + ": " + state.error, true);
        } else if (ihlOutputCommit(&output, &error) != IHL_OK) {
            outcome = failed(out + ": " + error.message, true);
        }
        releasePng(&state);
        ihlOutputDiscard(&output);
    }
    ihlClose(reader);
    outcome.width = state.grid.width;
    outcome.height = state.grid.height;
    return outcome;
}
