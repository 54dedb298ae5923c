/*
 * Builds raster files in memory, so that tests can feed a reader images whose pixels they already
 * know. Rows of pixels are cut into tiles, each tile is turned into bytes, and assemble then joins
 * the header, a directory and the tile data into one buffer. Bitonal tiles go through encodeLine,
 * while other sample types go through a callback given by the caller. The strip writers use the
 * same header but put the encoded lines straight behind it, with no directory. Numbers are stored
 * low byte first, and nothing is kept between calls.
 */
#include "tests/support/tiled_writer.h"

#include <string.h>

#include <algorithm>

namespace {

void put16(Bytes *out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
// Overwrites two bytes in place without a bounds check, so the buffer must already reach past at +
// 1.
void set16(Bytes *out, size_t at, uint32_t v) {
    (*out)[at] = static_cast<uint8_t>(v);
    (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(Bytes *out, size_t at, uint32_t v) {
    set16(out, at, v & 0xFFFF);
    set16(out, at + 2, v >> 16);
}

// Bits count from the top of each byte: x = 10 reads byte 1 shifted right by 5.
bool pixel(const Bytes &row, uint32_t x) {
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// One line of `width` pixels from column x0 of a row: runs alternating from
// background (bit 0), no run over 65535, a closing background run.
void encodeLine(const Bytes &row, uint32_t x0, uint32_t width, bool split, bool lineHeader, Bytes *out) {
    if (lineHeader) {
        for (int i = 0; i < 4; ++i) put16(out, 0xA5A5u + i);  // any values
    }
    bool colour = false;
    uint32_t x = 0;
    uint32_t runsWritten = 0;
    while (x < width) {
        // n may be 0, and that run must still be written because colours are implied by position
        // alone. A line starting on foreground opens with 0, and 70000 background pixels become
        // 65535, 0, 4465.
        uint32_t n = 0;
        while (x + n < width && pixel(row, x0 + x + n) == colour && n < 65535) ++n;
        // A run of 5 becomes 2, 0, 3; below 2 there would be no two non-empty halves. runsWritten
        // counts a split run once, so the second, fifth and eighth runs qualify.
        if (split && n >= 2 && runsWritten % 3 == 1) {
            // n1, 0, n2 keeps the colour order: the zero run only passes the turn.
            put16(out, n / 2);
            put16(out, 0);
            put16(out, n - n / 2);
        } else {
            put16(out, n);
        }
        ++runsWritten;
        x += n;
        colour = !colour;
    }
    if (!colour) put16(out, 0);  // the last run written was foreground
}

// The size follows from wordsToFollow: 510 gives 1024 bytes. It must be at least 254, since byte
// 511 is written below.
Bytes header(uint32_t width, uint32_t height, uint16_t dataType, uint16_t wordsToFollow, bool lineHeaders) {
    Bytes h(static_cast<size_t>(wordsToFollow) * 2 + 4, 0);
    set16(&h, 0, 0x0908);
    set16(&h, 2, wordsToFollow);
    set16(&h, 4, dataType);
    set32(&h, 184, width);
    set32(&h, 188, height);
    h[194] = 4;
    h[195] = lineHeaders ? 1 : 0;
    h[511] = 3;
    return h;
}

// A directory of `items` tile items, all zero (not stored).
Bytes emptyDirectory(uint32_t items, uint32_t tileSize) {
    const uint32_t directoryBytes = 128 + 12 * items;
    Bytes directory(directoryBytes, 0);
    set16(&directory, 0, 1);       // application type
    set16(&directory, 2, 7);       // sub-type
    // Counts the 16-bit words after the first 8 bytes: 4 items make 176 bytes, so 84 is stored.
    set32(&directory, 4, (directoryBytes - 8) / 2);
    set16(&directory, 8, 1);       // packet version
    set16(&directory, 10, 1);      // identifier
    set16(&directory, 18, 9);      // the tiles' data type
    set32(&directory, 120, tileSize);
    return directory;
}

// The rectangle must already be cropped to the image, as pixel does not check its column.
bool blank(const std::vector<Bytes> &rows, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) {
            if (pixel(rows[y], x)) return false;
        }
    }
    return true;
}

// The header, the directory and the tiles' data behind it.
void assemble(TiledFile *file, uint32_t width, uint32_t height, uint16_t tileType, const TiledLayout &layout,
              const std::vector<Bytes> &data, const std::vector<bool> &stored) {
    const uint32_t size = layout.tileSize;
    const uint32_t tiles = file->tilesAcross * file->tilesDown;
    file->bytes = header(width, height, 65, layout.wordsToFollow, layout.lineHeaders);
    file->directoryAt = file->bytes.size();
    file->itemsAt = file->directoryAt + 128;
    const uint32_t items = tiles + layout.spareItems;
    // Spare items lengthen the directory and so push back the start of every stored tile, though
    // their own bytes stay zero.
    const uint32_t directoryBytes = 128 + 12 * items;
    Bytes directory = emptyDirectory(items, size);
    set16(&directory, 18, tileType);

    Bytes body;
    for (uint32_t k = 0; k < tiles; ++k) {
        // Only the order of the data changes; item t still describes tile t. Of 6 tiles, reversed,
        // tile 5 is laid down first.
        const uint32_t t = layout.reverseTiles ? tiles - 1 - k : k;
        const size_t item = 128 + 12 * static_cast<size_t>(t);
        if (!stored[t]) {
            set32(&directory, item + 8, 0);
            continue;
        }
        // Starts count from the directory's first byte, not the file's. With 4 items the first
        // stored tile starts at 176, which is file offset 1200 behind a 1024-byte header. It must
        // be taken before this tile's data joins body.
        const uint32_t start = directoryBytes + static_cast<uint32_t>(body.size());
        set32(&directory, item, start);
        set32(&directory, item + 4, static_cast<uint32_t>(data[t].size()));
        set32(&directory, item + 8, static_cast<uint32_t>(data[t].size()));
        body.insert(body.end(), data[t].begin(), data[t].end());
    }
    file->bytes.insert(file->bytes.end(), directory.begin(), directory.end());
    file->bytes.insert(file->bytes.end(), body.begin(), body.end());
}

}  // namespace

TiledFile writeTiledSamples(const std::vector<Bytes> &rows, uint32_t width, uint32_t pixelBytes, uint16_t tileType,
                            const TiledLayout &layout, const std::function<Bytes(const std::vector<Bytes> &)> &encode) {
    const uint32_t height = static_cast<uint32_t>(rows.size());
    const uint32_t size = layout.tileSize;
    TiledFile file;
    // Rounds up so that a partial tile counts: 300 pixels in tiles of 128 give 3. tileSize must
    // not be 0.
    file.tilesAcross = (width + size - 1) / size;
    file.tilesDown = (height + size - 1) / size;
    const uint32_t tiles = file.tilesAcross * file.tilesDown;
    std::vector<Bytes> data(tiles);
    std::vector<bool> stored(tiles, true);
    for (uint32_t t = 0; t < tiles; ++t) {
        const uint32_t x0 = (t % file.tilesAcross) * size, y0 = (t / file.tilesAcross) * size;
        // Crops the last column: with width 300 and size 128, x0 = 256 leaves 44 pixels.
        const uint32_t w = width - x0 < size ? width - x0 : size;
        const uint32_t h = height - y0 < size ? height - y0 : size;
        const uint32_t storedWidth = layout.fullEdgeTiles ? size : w;
        const uint32_t storedHeight = layout.fullEdgeTiles ? size : h;
        // Starting from zero bytes provides the padding, as the loop below copies only the w x h
        // part inside the image.
        std::vector<Bytes> tileRows(storedHeight, Bytes(static_cast<size_t>(storedWidth) * pixelBytes, 0));
        bool zero = true;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *from = rows[y0 + y].data() + static_cast<size_t>(x0) * pixelBytes;
            std::copy(from, from + static_cast<size_t>(w) * pixelBytes, tileRows[y].begin());
            for (size_t i = 0; i < static_cast<size_t>(w) * pixelBytes; ++i) zero = zero && from[i] == 0;
        }
        if (layout.blankNotStored && zero) {
            stored[t] = false;
            continue;
        }
        // encode sees storedHeight rows of equal length, and whatever it returns becomes the
        // tile's data and sets the sizes in its item.
        data[t] = encode(tileRows);
    }
    assemble(&file, width, height, tileType, layout, data, stored);
    return file;
}

// Edge tiles are cropped to the image here whatever fullEdgeTiles says.
TiledFile writeTiledFile(const std::vector<Bytes> &rows, uint32_t width, const TiledLayout &layout) {
    const uint32_t height = static_cast<uint32_t>(rows.size());
    const uint32_t size = layout.tileSize;
    TiledFile file;
    file.tilesAcross = (width + size - 1) / size;
    file.tilesDown = (height + size - 1) / size;
    const uint32_t tiles = file.tilesAcross * file.tilesDown;

    std::vector<Bytes> data(tiles);
    std::vector<bool> stored(tiles, true);
    for (uint32_t t = 0; t < tiles; ++t) {
        const uint32_t x0 = (t % file.tilesAcross) * size, y0 = (t / file.tilesAcross) * size;
        const uint32_t w = width - x0 < size ? width - x0 : size;
        const uint32_t h = height - y0 < size ? height - y0 : size;
        if (layout.blankNotStored && blank(rows, x0, y0, w, h)) {
            stored[t] = false;
            continue;
        }
        // Lines follow one another with no separator, so a line's end is known only by its runs
        // adding up to w. Each line starts again on background.
        for (uint32_t y = y0; y < y0 + h; ++y) encodeLine(rows[y], x0, w, layout.splitRuns, layout.lineHeaders, &data[t]);
    }

    assemble(&file, width, height, 9, layout, data, stored);
    return file;
}

TiledFile writeUnstoredTiledFile(uint32_t width, uint32_t height, uint32_t tileSize) {
    TiledFile file;
    file.tilesAcross = (width + tileSize - 1) / tileSize;
    file.tilesDown = (height + tileSize - 1) / tileSize;
    file.bytes = header(width, height, 65, 510, false);
    file.directoryAt = file.bytes.size();
    file.itemsAt = file.directoryAt + 128;
    // 300 x 200 in tiles of 128 needs 3 x 2 items, a directory of 200 bytes. Their zero items mark
    // the tiles as not stored.
    const Bytes directory = emptyDirectory(file.tilesAcross * file.tilesDown, tileSize);
    file.bytes.insert(file.bytes.end(), directory.begin(), directory.end());
    return file;
}

Bytes writeBlankStripFile(uint32_t width, uint32_t height) {
    Bytes row;
    // The row is encoded once and repeated, so no pixels are ever held. A width of 70000 gives
    // 65535, 0, 4465, 0.
    for (uint32_t left = width; left > 0;) {
        const uint32_t run = left < 65535 ? left : 65535;
        put16(&row, run);
        put16(&row, 0);  // an empty foreground run: the next is background again
        left -= run;
    }
    Bytes file = header(width, height, 9, 510, false);
    file.reserve(file.size() + row.size() * height);
    for (uint32_t y = 0; y < height; ++y) file.insert(file.end(), row.begin(), row.end());
    return file;
}

Bytes writeStripFile(const std::vector<Bytes> &rows, uint32_t width, bool lineHeaders) {
    Bytes file = header(width, static_cast<uint32_t>(rows.size()), 9, 510, lineHeaders);
    // The same lineHeaders flag goes to the header and to each line, so the file's claim matches
    // its data. Runs are not split here.
    for (const Bytes &row : rows) encodeLine(row, 0, width, false, lineHeaders, &file);
    return file;
}
