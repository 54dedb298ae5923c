// Writes small files whose headers claim vast images, for the converter's
// memory-ceiling tests and the fuzzers' seeds, into a folder, and
// DIR/cases.txt: one line per file, tab-separated: NAME, the outputs to try
// ("all", "header": all, the file refused by the probe itself, or "rle"), the bytes of one of its rows at one bit a pixel, and
// the text its refusal must contain ("-" when the file converts).
//
// Type-9 files of very wide rows are sound (their runs cover every row), so
// they convert: their point is that memory stays a few rows whatever the
// width. Tiled files of unstored tiles, an interlaced PNG and a 16-bit TIFF
// that claim 10^10 pixels and more are refused by the pixel budget.
// With --full the widths are the largest the format takes (2^31 - 8), as
// far as a measurement wants to go; the default keeps a test's rows small.
// With --seeds DIR, compact kin of the type-9 ones for the fuzzers' seeds
// (a few kilobytes each: rows of 2^24 pixels, 68 gigapixels of tiles).
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>

#include "tests/support/tiled_writer.h"

namespace {

bool writeBytes(const std::string &path, const Bytes &bytes) {
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && written;
}

void putBe32(Bytes *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void putChunk(Bytes *png, const char *type, const Bytes &data) {
    putBe32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    putBe32(png, static_cast<uint32_t>(crc32(0, png->data() + start, static_cast<uInt>(png->size() - start))));
}

// An 8-bit grey Adam7 PNG of width x height whose data is one empty
// deflate stream: libpng reads the header, the pixels never come.
Bytes interlacedPng(uint32_t width, uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    putBe32(&ihdr, width);
    putBe32(&ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 1});  // depth 8, grey, deflate, filter 0, Adam7
    putChunk(&png, "IHDR", ihdr);
    putChunk(&png, "IDAT", Bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    putChunk(&png, "IEND", Bytes());
    return png;
}

void putLe16(Bytes *out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
void putLe32(Bytes *out, uint32_t v) {
    putLe16(out, v & 0xffff);
    putLe16(out, v >> 16);
}

// A little-endian TIFF of width x height in one strip of a few bytes, of
// the samples, photometric and compression given (16-bit grey is read only
// through libtiff's RGBA reader).
Bytes stripTiff(uint32_t width, uint32_t height, uint32_t bitsPerSample, uint32_t samplesPerPixel,
                uint32_t photometric, uint32_t compression = 1) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[] = {
        {256, 4, width}, {257, 4, height}, {258, 3, bitsPerSample}, {259, 3, compression}, {262, 3, photometric},
        {273, 4, 0 /* set below */}, {277, 3, samplesPerPixel}, {278, 4, height}, {279, 4, 8},
    };
    const uint32_t count = sizeof entries / sizeof entries[0];
    const uint32_t dataAt = 8 + 2 + 12 * count + 4;
    Bytes tiff = {'I', 'I', 42, 0};
    putLe32(&tiff, 8);
    putLe16(&tiff, count);
    for (const Entry &entry : entries) {
        putLe16(&tiff, entry.tag);
        putLe16(&tiff, entry.type);
        putLe32(&tiff, 1);
        const uint32_t value = entry.tag == 273 ? dataAt : entry.value;
        if (entry.type == 3) {
            putLe16(&tiff, value);
            putLe16(&tiff, 0);
        } else {
            putLe32(&tiff, value);
        }
    }
    putLe32(&tiff, 0);  // no next directory
    for (int i = 0; i < 8; ++i) tiff.push_back(0);
    return tiff;
}

Bytes textBytes(const char *text) { return Bytes(text, text + strlen(text)); }

// An Intergraph strip file of another data type whose header claims width x
// height over `dataBytes` bytes of data: the layer weighs the claim against
// the file before it sizes anything.
Bytes intergraphClaiming(uint16_t dataType, uint32_t width, uint32_t height, size_t dataBytes) {
    Bytes file(1024, 0);
    file[0] = 0x08;
    file[1] = 0x09;
    file[2] = 0xfe;  // 510 words follow: a header of 1024 bytes
    file[3] = 0x01;
    file[4] = static_cast<uint8_t>(dataType);
    for (int i = 0; i < 4; ++i) {
        file[184 + i] = static_cast<uint8_t>(width >> (8 * i));
        file[188 + i] = static_cast<uint8_t>(height >> (8 * i));
    }
    file[194] = 4;
    file[511] = 3;
    file.resize(file.size() + dataBytes, 0x11);
    return file;
}

// A tiled file of unstored tiles of another data type.
Bytes unstoredTilesOf(uint16_t tileType, uint32_t width, uint32_t height, uint32_t tileSize) {
    TiledFile file = writeUnstoredTiledFile(width, height, tileSize);
    file.bytes[file.directoryAt + 18] = static_cast<uint8_t>(tileType);
    return file.bytes;
}

struct HostileCase {
    const char *name;
    const char *outputs;  // "all": decode to every format; "rle": encode
    uint32_t width;
    const char *refusal;  // "-": the file converts
    Bytes bytes;
};

}  // namespace

// The fuzzers' seeds: each file's name is its seed's.
int writeSeeds(const std::string &folder) {
    const bool ok = writeBytes(folder + "/wide-row", writeBlankStripFile(1u << 24, 1)) &&
                    writeBytes(folder + "/wide-rows", writeBlankStripFile((1u << 24) - 8, 3)) &&
                    writeBytes(folder + "/unstored-tiles", writeUnstoredTiledFile(65536, 1u << 20, 16384).bytes);
    if (!ok) fprintf(stderr, "%s: cannot write the seeds\n", folder.c_str());
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--seeds") == 0) return writeSeeds(argv[2]);
    const bool full = argc == 3 && strcmp(argv[2], "--full") == 0;
    if (argc != 2 && !full) {
        fprintf(stderr, "usage: make_hostile_inputs DIR [--full] | --seeds DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    // 2^28 - 8 pixels make rows of 32 MB, enough to show memory that grows
    // with the width under a ceiling of a few hundred megabytes.
    const uint32_t widest = full ? 0x7ffffff8u : 0x0ffffff8u;
    const uint32_t bandWidth = full ? 1u << 26 : 1u << 23;
    const HostileCase cases[] = {
        {"wide-row.rle", "all", widest, "-", writeBlankStripFile(widest, 1)},
        {"wide-rows.rle", "all", widest, "-", writeBlankStripFile(widest, 4)},
        {"wide-band.rle", "all", bandWidth, "-", writeBlankStripFile(bandWidth, 200)},
        // 128 x 300 tiles of 4096 pixels, none stored: 644 gigapixels in
        // 461 KB, rows of tiles of 256 MB.
        {"unstored-tiles.cot", "all", 524288, "pixels", writeUnstoredTiledFile(524288, 1228800, 4096).bytes},
        {"interlaced.png", "rle", 100000, "pixels", interlacedPng(100000, 100000)},
        // (Its strip is Zstandard's, a coder whose output has no bound, so
        // that only the budget holds it: the batch below lifts the budget
        // to see the allocation fail.)
        {"sixteen-bit.tif", "rle", 100000, "pixels", stripTiff(100000, 100000, 16, 1, 1, 50000)},
        // Refused before a row is sized from the header: no rows in their
        // budget. RGBA rows of 2^31 pixels would take 8 GB; plain and binary
        // PBM rows longer than the whole file cannot be there.
        {"rgba-wide-row.tif", "rle", 0, "pixels", stripTiff(0x7fffffffu, 1, 8, 4, 2)},
        {"plain-wide-row.pbm", "rle", 0, "more than the file's", textBytes("P1\n2147483640 1\n0 0 0\n")},
        {"binary-wide-row.pbm", "rle", 0, "more than the file's", textBytes("P4\n2147483640 1\n\1\1\1")},
        // An RGB TIFF of one sample a pixel: its rows hold a third of the
        // colour a pixel needs, so it is refused, never read past its row.
        {"rgb-one-sample.tif", "rle", 0, "RGB", stripTiff(2, 1, 8, 1, 2)},
        // Within the pixel budget, but claiming more than the file's data can
        // decode to through its coder: refused before the image or a row is
        // sized (an image read whole would take 2.3 GB, the row 6.5 GB).
        {"uncompressed-claims.tif", "rle", 0, "more than the file's", stripTiff(24000, 24000, 16, 1, 1)},
        {"deflate-claims.tif", "rle", 0, "more than the file's", stripTiff(24000, 24000, 8, 2, 1, 8)},
        {"interlaced-claims.png", "rle", 0, "more than the file's", interlacedPng(24000, 24000)},
        // 65535 samples a pixel: the row is weighed by its bytes, not its
        // pixels alone.
        {"many-samples.tif", "rle", 0, "row of", stripTiff(100000, 1, 8, 65535, 1)},
        // Intergraph files of the other types the layer reads, claiming
        // gigapixels over a kilobyte: refused by the file's size, before
        // a row is sized, whatever their coding's least bytes a row.
        {"grey-claims.cot", "header", 0, "at least", intergraphClaiming(2, 100000, 100000, 1024)},
        {"floats-claims.cot", "header", 0, "at least", intergraphClaiming(6, 100000, 100000, 1024)},
        {"pairs-claims.cot", "header", 0, "at least", intergraphClaiming(10, 100000, 100000, 1024)},
        {"atoms-claims.cot", "header", 0, "at least", intergraphClaiming(27, 100000, 100000, 1024)},
        {"group4-claims.cit", "header", 0, "at least", intergraphClaiming(24, 0x7ffffff8u, 0x7fffffffu, 1024)},
        // A row of 6 GB: refused by the row's size, whatever the file holds.
        {"colour-wide-row.cot", "header", 0, "bytes each", intergraphClaiming(28, 0x7ffffff8u, 1, 1024)},
        // Unstored tiles of grey and of JPEG: the pixel budget, as for type 9.
        {"unstored-grey-tiles.cot", "all", 65536, "pixels", unstoredTilesOf(2, 65536, 1228800, 1024)},
        {"unstored-jpeg-tiles.cot", "all", 65536, "pixels", unstoredTilesOf(31, 65536, 1228800, 1024)},
        // Rows of tiles of 2 GB: refused by the probe itself.
        {"wide-grey-tiles.cot", "header", 0, "would need", unstoredTilesOf(2, 524288, 1228800, 4096)},
    };
    FILE *list = fopen((folder + "/cases.txt").c_str(), "w");
    bool ok = list != nullptr;
    for (const HostileCase &c : cases) {
        ok = ok && writeBytes(folder + "/" + c.name, c.bytes) &&
             fprintf(list, "%s\t%s\t%u\t%s\n", c.name, c.outputs, (c.width + 7) / 8, c.refusal) > 0;
    }
    ok = list != nullptr && fclose(list) == 0 && ok;
    if (!ok) fprintf(stderr, "%s: cannot write the files\n", folder.c_str());
    return ok ? 0 : 1;
}
