// Files of every data type the layer writes, decoded here by hand from
// their bytes (and Group 4 data by libtiff), against the rows given: the
// header's fields, the samples' order and byte order, the packets and value
// runs, colour tables, tile directories and cropped edge tiles.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "tests/support/random_rows.h"
#include "tests/support/scratch_folder.h"

namespace {

// --- the file in memory ---------------------------------------------------------

struct MemoryFile {
    // Reads and writes share the one position, as in a real file, so whoever uses both must seek
    // in between.
    Bytes bytes;
    int64_t position = 0;
};

// Grows the buffer only when the write ends past it, so a seek back followed by a write overwrites
// bytes in place and keeps everything behind them. A write that starts past the end leaves zeros
// in the gap, because resize fills them in. The whole count is always reported as written.
int64_t memoryWrite(void *user, const void *buffer, int64_t count) {
    MemoryFile *file = static_cast<MemoryFile *>(user);
    if (file->bytes.size() < static_cast<size_t>(file->position + count)) file->bytes.resize(static_cast<size_t>(file->position + count));
    memcpy(file->bytes.data() + file->position, buffer, static_cast<size_t>(count));
    file->position += count;
    return count;
}
// Hands out fewer bytes than asked for near the end and 0 at or past it. After a seek beyond the
// end `left` is negative, and the max with 0 keeps it from becoming a huge size_t in memcpy.
int64_t memoryRead(void *user, void *buffer, int64_t count) {
    MemoryFile *file = static_cast<MemoryFile *>(user);
    const int64_t left = static_cast<int64_t>(file->bytes.size()) - file->position;
    const int64_t n = std::max<int64_t>(0, std::min(count, left));
    memcpy(buffer, file->bytes.data() + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}
// Any offset is accepted with the answer 0; memoryRead and memoryWrite deal with a position past
// the end themselves.
int32_t memorySeek(void *user, int64_t offset) {
    static_cast<MemoryFile *>(user)->position = offset;
    return 0;
}
int64_t memorySize(void *user) { return static_cast<int64_t>(static_cast<MemoryFile *>(user)->bytes.size()); }

// Borrows the caller's rows, which must live until the write call returns.
struct GivenRows {
    const std::vector<Bytes> *rows;
};

// Copies the full length of the given row, so each entry may be no longer than the buffer the
// layer passes. The answer 1 lets the write go on; refuseRow below shows what another answer does.
int32_t giveRow(void *user, int32_t index, uint8_t *row) {
    const Bytes &given = (*static_cast<GivenRows *>(user)->rows)[static_cast<size_t>(index)];
    memcpy(row, given.data(), given.size());
    return 1;
}

// Row r of the band goes to r * stride. Filling it through giveRow makes both ways of writing get
// the same bytes, and its answer can be dropped because it is always 1.
int32_t giveBand(void *user, int32_t first, int32_t count, uint8_t *rows, size_t stride) {
    for (int32_t r = 0; r < count; ++r) giveRow(user, first + r, rows + static_cast<size_t>(r) * stride);
    return 1;
}

// The file the layer writes for `rows`: empty, with the message in error,
// when it refuses.
Bytes writeRows(const IhlWriteOptions &options, const std::vector<Bytes> &rows, IhlError *error = nullptr,
                bool inBands = false) {
    MemoryFile file;
    IhlStream stream = {&file, memoryRead, memoryWrite, memorySeek, memorySize};
    GivenRows given = {&rows};
    IhlError local;
    // Callers that don't care for the message pass no error; the layer still gets a real one to
    // fill in.
    IhlError *e = error != nullptr ? error : &local;
    const int32_t result = inBands ? ihlWriteStreamBands(&stream, &options, giveBand, &given, e)
                                   : ihlWriteStream(&stream, &options, giveRow, &given, e);
    // Bytes already written before a refusal are dropped, so the tests can take an empty result as
    // the refusal. A file that was written has at least its header and is never empty.
    if (result != IHL_OK) return Bytes();
    return file.bytes;
}

// The defaults go in first, so that the type and tile size set afterwards are the ones that stay.
// A tile size of 0 asks for strips.
IhlWriteOptions optionsFor(int32_t dataType, int32_t width, int32_t height, int32_t tileSize = 0) {
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, width, height);
    options.dataType = dataType;
    options.tileSize = tileSize;
    return options;
}

// at() throws on a position outside the file, so a file that is too short fails the test instead
// of being read past its end. The bytes 0x34 0x12 give 0x1234.
uint32_t le16(const Bytes &b, size_t at) { return static_cast<uint32_t>(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t le32(const Bytes &b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
// The word at byte 2 counts the words that follow the first two: 510 gives 510 * 2 + 4 = 1024
// bytes, 766 gives 1536.
size_t headerLength(const Bytes &file) { return le16(file, 2) * 2 + 4; }

// --- rows of each kind --------------------------------------------------------------

size_t bytesPerPixel(int32_t dataType) {
    // The type is used without a null check, so the code must be one the table knows. Samples
    // smaller than a byte would come out as 0 here, which is why bitonal rows are made, cropped
    // and decoded by other helpers.
    const IhlDataType *type = ihlFindDataType(dataType);
    return static_cast<size_t>(type->samplesPerPixel * type->bitsPerSample / 8);
}

// Rows of samples in the machine's order with runs, repeats and changes:
// the value of a sample is a function of its place, so any misplaced byte
// shows.
std::vector<Bytes> sampleRows(int32_t dataType, int32_t width, int32_t height) {
    const IhlDataType *type = ihlFindDataType(dataType);
    const size_t sampleBytes = static_cast<size_t>(type->bitsPerSample / 8);
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(static_cast<size_t>(width) * bytesPerPixel(dataType));
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t s = 0; s < type->samplesPerPixel; ++s) {
                // Runs of 5 equal pixels in the left half, a change at every pixel in the right.
                const int32_t place = x < width / 2 ? x / 5 : x * 7 + y;
                // The remainder keeps v in 0 to 250, and signed and float types are shifted to
                // -100 to 150 so that negative values are covered too. For x = 5, y = 0, s = 0 in
                // a wide row, place is 1 and v is 37, or -63 once shifted.
                const int64_t v = (place * 37 + s * 91 + y * 13) % 251 - (type->sampleFormat == IHL_SAMPLE_UNSIGNED ? 0 : 100);
                uint8_t *at = row.data() + (static_cast<size_t>(x) * type->samplesPerPixel + s) * sampleBytes;
                if (type->sampleFormat == IHL_SAMPLE_FLOAT && sampleBytes == 4) {
                    // A quarter, like the eighth for doubles below, is a power of two, so each
                    // value is held exactly, with no rounding.
                    const float f = static_cast<float>(v) * 0.25f;
                    memcpy(at, &f, 4);
                } else if (type->sampleFormat == IHL_SAMPLE_FLOAT) {
                    const double d = static_cast<double>(v) * 0.125;
                    memcpy(at, &d, 8);
                } else if (sampleBytes == 1) {
                    *at = static_cast<uint8_t>(v);
                } else if (sampleBytes == 2) {
                    // The largest value, 250 * 129 = 32250, still fits 16 bits, and both bytes get
                    // used: 37 becomes 4773, or 0x12a5, so swapped bytes show.
                    const int16_t i = static_cast<int16_t>(v * 129);
                    memcpy(at, &i, 2);
                } else {
                    // Spreads the value over more than two bytes and stays far inside 32 bits: 250
                    // * 100003 is 25000750.
                    const int32_t i = static_cast<int32_t>(v * 100003);
                    memcpy(at, &i, 4);
                }
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// A sample's bytes as the file holds them: little-endian.
Bytes littleEndian(const Bytes &row, size_t sampleBytes) {
    Bytes out(row.size());
    const uint16_t probe = 1;
    // The first byte in memory of the number 1 tells the machine's order. On a little-endian
    // machine the row is copied as it is, on a big-endian one each sample is turned round. Turning
    // round twice gives the start again, so decodeSampleRow uses the same function to get from the
    // file's order back to the machine's.
    const bool little = *reinterpret_cast<const uint8_t *>(&probe) == 1;
    for (size_t s = 0; s < row.size(); s += sampleBytes) {
        for (size_t b = 0; b < sampleBytes; ++b) out[s + b] = little ? row[s + b] : row[s + sampleBytes - 1 - b];
    }
    return out;
}

// --- decoders written from the format's description ---------------------------------

// Packets of a signed head: n > 0 copies n bytes, n < 0 repeats one -n
// times; exactly `count` bytes must come out of [at, end).
Bytes unpackPackets(const Bytes &data, size_t *at, size_t count) {
    // *at is moved past every packet read, so the caller can go on with the next row or colour
    // plane from where this one ended.
    Bytes out;
    while (out.size() < count) {
        EXPECT_LT(*at, data.size()) << "packets end early";
        // EXPECT_LT only records the failure and carries on; without this break the loop would
        // read past the data.
        if (*at >= data.size()) break;
        // The head is read as signed: 0x02 copies the next two bytes, 0xfc is -4 and repeats the
        // next byte four times. A literal can therefore hold 127 bytes at most.
        const int8_t head = static_cast<int8_t>(data[(*at)++]);
        EXPECT_NE(head, 0) << "an empty packet";
        if (head > 0) {
            out.insert(out.end(), data.begin() + static_cast<long>(*at), data.begin() + static_cast<long>(*at + head));
            *at += static_cast<size_t>(head);
        } else if (head < 0) {
            out.insert(out.end(), static_cast<size_t>(-head), data[(*at)++]);
        }
    }
    // The loop checks the length between packets only, so a packet that crosses the end of the row
    // leaves more than `count` bytes and is caught here.
    EXPECT_EQ(out.size(), count) << "a packet runs past the row";
    return out;
}

// Type 10: line header (0x5900, words after the first two, line from 1,
// offset 0), then (value, count) pairs.
Bytes unpackValueRuns(const Bytes &data, size_t *at, int32_t width, int32_t line) {
    EXPECT_EQ(le16(data, *at), 0x5900u);
    const size_t wordsToFollow = le16(data, *at + 2);
    EXPECT_EQ(le16(data, *at + 4), static_cast<uint32_t>(line + 1));
    EXPECT_EQ(le16(data, *at + 6), 0u);
    // Worked out before *at moves on to the pairs. The count takes in the line number and the
    // offset: with 6 words to follow, the line ends 4 + 12 = 16 bytes from its start and holds two
    // pairs, at 8 and at 12.
    const size_t end = *at + 4 + 2 * wordsToFollow;
    *at += 8;
    Bytes out;
    while (*at < end) {
        const uint32_t value = le16(data, *at), count = le16(data, *at + 2);
        EXPECT_LT(value, 256u);
        EXPECT_GT(count, 0u);
        out.insert(out.end(), count, static_cast<uint8_t>(value));
        *at += 4;
    }
    // The runs are bounded by the line header's word count and not by the width, so this is the
    // check that they add up to exactly one row.
    EXPECT_EQ(out.size(), static_cast<size_t>(width));
    return out;
}

// One stored row of `width` pixels of the type at *at, back in the rows'
// layout (little-endian samples as the machine holds them on x86).
Bytes decodeSampleRow(int32_t dataType, const Bytes &data, size_t *at, int32_t width, int32_t line) {
    // Decodes the sampled types only; Group 4 data goes through decodeG4. Whatever the type, *at
    // ends just behind the row, which lets callers walk a whole strip file or tile and then
    // compare *at with its size.
    const size_t w = static_cast<size_t>(width);
    if (dataType == 10) return unpackValueRuns(data, at, width, line);
    if (dataType == 29) return unpackPackets(data, at, w);
    if (dataType == 27) {
        Bytes planes[3];
        // The planes follow one another in the data and share the cursor, so they must be unpacked
        // in this order. Each yields one byte for every pixel, and the loop below weaves them back
        // into red, green, blue.
        for (Bytes &plane : planes) plane = unpackPackets(data, at, w);
        Bytes row(3 * w);
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) row[3 * x + static_cast<size_t>(c)] = planes[c][x];
        }
        return row;
    }
    // Rows of the uncompressed types follow each other without padding, so the stored length is
    // just the pixels' bytes.
    const size_t bytes = w * bytesPerPixel(dataType);
    Bytes row(data.begin() + static_cast<long>(*at), data.begin() + static_cast<long>(*at + bytes));
    *at += bytes;
    return littleEndian(row, static_cast<size_t>(ihlFindDataType(dataType)->bitsPerSample / 8));
}

// Pixels x to x + width - 1 of the rows' layout.
Bytes cropRow(int32_t dataType, const Bytes &row, int32_t x, int32_t width) {
    if (ihlFindDataType(dataType)->colour == IHL_COLOUR_BITONAL) {
        Bytes out((static_cast<size_t>(width) + 7) / 8, 0);
        for (int32_t i = 0; i < width; ++i) {
            // Copied bit by bit because a tile may start inside a byte: with x = 20, the first
            // pixel is mask 0x08 of byte 2 and becomes mask 0x80 of byte 0. Bits past the cropped
            // width stay 0, as the buffer starts out cleared.
            if (row[static_cast<size_t>(x + i) / 8] & (0x80 >> ((x + i) % 8))) out[static_cast<size_t>(i) / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }
    const size_t px = bytesPerPixel(dataType);
    return Bytes(row.begin() + static_cast<long>(static_cast<size_t>(x) * px),
                 row.begin() + static_cast<long>(static_cast<size_t>(x + width) * px));
}

// A Group 4 stream (least significant bit first, 0 white) decoded by
// libtiff, through a TIFF file made around it.
std::vector<Bytes> decodeG4(const Bytes &stream, int32_t width, int32_t height) {
    // The counter gives each call a file name of its own within this run.
    static int count = 0;
    const std::string path = scratchFolder() + "/g4-" + std::to_string(++count) + ".tif";
    TIFF *out = TIFFOpen(path.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Tells libtiff which way round the bits of the stream lie; the bytes themselves go into the
    // file unchanged.
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    // One strip has to take all the rows, since the data is a single stream with no restart in it.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    // The raw call bypasses libtiff's own encoder, so what is decoded below is exactly what the
    // layer wrote.
    TIFFWriteRawStrip(out, 0, const_cast<uint8_t *>(stream.data()), static_cast<tmsize_t>(stream.size()));
    // Closing writes the TIFF directory, without which the file could not be opened for reading.
    TIFFClose(out);
    std::vector<Bytes> rows;
    TIFF *in = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(in, nullptr);
    // The ASSERT macros need a function that returns void, so a failed open is recorded above and
    // ends here with no rows.
    if (in == nullptr) return rows;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row((static_cast<size_t>(width) + 7) / 8);
        // Stopping at the first bad row returns fewer rows than the height, which makes the
        // caller's comparison fail.
        if (TIFFReadScanline(in, row.data(), static_cast<uint32_t>(y), 0) != 1) break;
        rows.push_back(row);
    }
    TIFFClose(in);
    remove(path.c_str());
    return rows;
}

std::vector<Bytes> bitonalRows(int32_t width, int32_t height, int density) {
    std::vector<Bytes> rows;
    // The row number serves as the seed, so the same arguments give the same image on every run
    // and rows of one image differ from each other.
    for (int32_t y = 0; y < height; ++y) rows.push_back(randomRow(static_cast<uint32_t>(width), static_cast<uint32_t>(y + 1), density));
    // Bits past the width are the source's business, never the file's.
    const int32_t spare = (8 - width % 8) % 8;
    // Sets the unused low bits of the last byte, so that a writer which lets them through is
    // caught. A width of 189 leaves 3 spare bits and the mask 0x07; a multiple of 8 leaves none
    // and the mask is 0.
    for (Bytes &row : rows) row.back() |= static_cast<uint8_t>((1 << spare) - 1);
    return rows;
}

// Takes the rows by value, so the caller's copy keeps its spare bits. For a width of 189 the mask
// is 0xf8. Widths that are multiples of 8 must be skipped: a shift by 8 would leave a mask of 0
// and wipe the last eight pixels.
std::vector<Bytes> withoutSpareBits(std::vector<Bytes> rows, int32_t width) {
    if (width % 8 != 0) {
        for (Bytes &row : rows) row.back() &= static_cast<uint8_t>(0xff << (8 - width % 8));
    }
    return rows;
}

// --- strips ---------------------------------------------------------------------------

const int32_t SAMPLE_TYPES[] = {2, 3, 4, 5, 6, 10, 27, 28, 29};

TEST(TypedWriter, EveryTypesHeaderSaysItsTypeSizeResolutionAndMatrix) {
    for (int32_t type : SAMPLE_TYPES) {
        IhlWriteOptions options = optionsFor(type, 37, 5);
        options.dpi = 300;
        options.hasMatrix = 1;
        // Every element gets a different value, so one stored in the wrong place would show;
        // element 5, looked at below, is 4.5.
        for (int i = 0; i < 16; ++i) options.matrix[i] = i * 1.5 - 3;
        const Bytes file = writeRows(options, sampleRows(type, 37, 5));
        ASSERT_FALSE(file.empty()) << type;
        EXPECT_EQ(le16(file, 0), 0x0908u);
        EXPECT_EQ(le16(file, 4), static_cast<uint32_t>(type));
        EXPECT_EQ(le32(file, 184), 37u);
        EXPECT_EQ(le32(file, 188), 5u);
        // Dots per inch are stored as a negative number, so the word has to be read as signed.
        EXPECT_EQ(static_cast<int16_t>(le16(file, 192)), -300);
        EXPECT_EQ(file[194], 4) << "upper left, horizontal";
        EXPECT_EQ(file[195], type == 10 ? 1 : 0) << "type 10 lines carry line headers";
        EXPECT_EQ(headerLength(file), 1024u);
        double element;
        // The matrix starts at byte 56 with 8 bytes an element, which puts element 5 at byte 96.
        // The bytes are taken over as the machine's own double.
        memcpy(&element, file.data() + 56 + 8 * 5, 8);
        EXPECT_EQ(element, 5 * 1.5 - 3);
        EXPECT_EQ(le16(file, 532), 0u) << "no colour table";
    }
}

TEST(TypedWriter, EveryTypesRowsComeBackFromItsBytes) {
    const int32_t width = 300, height = 7;  // 300: packets longer than 127 bytes are split
    for (int32_t type : SAMPLE_TYPES) {
        SCOPED_TRACE(type);
        const std::vector<Bytes> rows = sampleRows(type, width, height);
        for (bool inBands : {false, true}) {
            const Bytes file = writeRows(optionsFor(type, width, height), rows, nullptr, inBands);
            ASSERT_FALSE(file.empty());
            size_t at = headerLength(file);
            // One cursor runs through all the rows, so a row stored too long or too short also
            // upsets every row after it.
            for (int32_t y = 0; y < height; ++y) EXPECT_EQ(decodeSampleRow(type, file, &at, width, y), rows[static_cast<size_t>(y)]) << y;
            EXPECT_EQ(at, file.size()) << "bytes left behind the last row";
        }
    }
}

TEST(TypedWriter, UncompressedSamplesAreStoredLittleEndianInPixelOrder) {
    // One pixel each, written out by hand.
    struct Case {
        int32_t type;
        Bytes row;       // the machine's layout (x86: little-endian)
        Bytes expected;  // the file's bytes
    } cases[] = {
        {2, {0xab}, {0xab}},
        {3, {0x34, 0x12}, {0x34, 0x12}},
        {4, {0x78, 0x56, 0x34, 0x12}, {0x78, 0x56, 0x34, 0x12}},
        {28, {10, 20, 30}, {10, 20, 30}},  // red, green, blue
    };
    for (const Case &c : cases) {
        const Bytes file = writeRows(optionsFor(c.type, 1, 1), {c.row});
        ASSERT_FALSE(file.empty()) << c.type;
        // With a sample size of 1, littleEndian returns its input unchanged, so the file is
        // compared with the bytes just as the table lists them.
        EXPECT_EQ(Bytes(file.begin() + 1024, file.end()), littleEndian(c.expected, 1)) << c.type;
    }
}

TEST(TypedWriter, PacketsRepeatRunsOfThreeAndCopyTheRest) {
    // 1 2 3 3 3 3 4 4: a literal of two, a repeat of four, a literal of two.
    const Bytes file = writeRows(optionsFor(29, 8, 1), {{1, 2, 3, 3, 3, 3, 4, 4}});
    ASSERT_FALSE(file.empty());
    // 0xfc is -4 as a signed byte. The two 4s at the end stay a literal, because repeats begin at
    // three equal bytes.
    EXPECT_EQ(Bytes(file.begin() + 1024, file.end()), (Bytes{0x02, 1, 2, 0xfc, 3, 0x02, 4, 4}));
    // A colour row: the reds, the greens, the blues, each packed on its own.
    const Bytes colour = writeRows(optionsFor(27, 3, 1), {{9, 1, 5, 9, 1, 6, 9, 1, 7}});
    ASSERT_FALSE(colour.empty());
    // The reds are 9 9 9 and the greens 1 1 1, each a repeat of three (0xfd is -3); the blues 5 6
    // 7 have no run and are copied.
    EXPECT_EQ(Bytes(colour.begin() + 1024, colour.end()), (Bytes{0xfd, 9, 0xfd, 1, 0x03, 5, 6, 7}));
}

TEST(TypedWriter, ValueRunsCountAtMostAWordOfPixels) {
    const int32_t width = 70000;  // one run longer than 65535 pixels
    const Bytes file = writeRows(optionsFor(10, width, 1), {Bytes(static_cast<size_t>(width), 42)});
    ASSERT_FALSE(file.empty());
    const size_t at = 1024;
    // A pair's count is one 16-bit word, so 70000 equal pixels need two pairs of the same value:
    // 65535 and then the remaining 4465.
    EXPECT_EQ(le16(file, at + 2), 2u + 4u) << "line number, offset and two pairs";
    EXPECT_EQ(le16(file, at + 8), 42u);
    EXPECT_EQ(le16(file, at + 10), 65535u);
    EXPECT_EQ(le16(file, at + 12), 42u);
    EXPECT_EQ(le16(file, at + 14), static_cast<uint32_t>(width - 65535));
}

TEST(TypedWriter, AColourTableGoesIntoTheHeadersThirdBlock) {
    for (int32_t type : {2, 10, 29}) {
        IhlWriteOptions options = optionsFor(type, 4, 2);
        options.colourCount = 3;
        const uint8_t table[3][3] = {{255, 0, 0}, {0, 128, 0}, {1, 2, 3}};
        memcpy(options.colourTable, table, sizeof table);
        const Bytes file = writeRows(options, sampleRows(type, 4, 2));
        ASSERT_FALSE(file.empty()) << type;
        // The table starts at byte 768, and 256 entries of 3 bytes would end at 1536, so a file
        // with a table needs a header one 512-byte block longer. The pixel data moves back with
        // it.
        EXPECT_EQ(headerLength(file), 1536u);
        EXPECT_EQ(le16(file, 532), 1u) << "a table of 8-bit entries";
        EXPECT_EQ(le32(file, 536), 3u);
        EXPECT_EQ(Bytes(file.begin() + 768, file.begin() + 777), (Bytes{255, 0, 0, 0, 128, 0, 1, 2, 3}));
        size_t at = 1536;
        EXPECT_EQ(decodeSampleRow(type, file, &at, 4, 0), sampleRows(type, 4, 2)[0]);
    }
}

TEST(TypedWriter, Type24IsOneGroup4StreamLeastSignificantBitFirst) {
    for (int32_t width : {1, 7, 8, 189, 1000}) {
        SCOPED_TRACE(width);
        const int32_t height = 150;  // more rows than one band of the encoder
        const std::vector<Bytes> rows = bitonalRows(width, height, 60);
        IhlWriteOptions options = optionsFor(24, width, height);
        options.dpi = 400;
        const Bytes file = writeRows(options, rows);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(le16(file, 4), 24u);
        EXPECT_EQ(static_cast<int16_t>(le16(file, 192)), -400);
        EXPECT_EQ(headerLength(file), 1024u);
        // Everything behind the header is handed over as a single stream. The rows went in with
        // their spare bits set, and they must come out cleared.
        EXPECT_EQ(decodeG4(Bytes(file.begin() + 1024, file.end()), width, height), withoutSpareBits(rows, width));
    }
}

TEST(TypedWriter, Type24StoresWhiteAsZeroWhateverColourTheRowsZeroIs) {
    const std::vector<Bytes> rows = bitonalRows(64, 20, 80);
    IhlWriteOptions options = optionsFor(24, 64, 20);
    memset(options.zeroColour, 0, 3);  // the rows say 0 for black
    const Bytes file = writeRows(options, rows);
    ASSERT_FALSE(file.empty());
    // Turning whole bytes round is right only because 64 pixels fill their bytes exactly; at
    // another width the spare bits would be flipped as well.
    std::vector<Bytes> inverted = rows;
    for (Bytes &row : inverted)
        for (uint8_t &b : row) b = static_cast<uint8_t>(~b);
    EXPECT_EQ(decodeG4(Bytes(file.begin() + 1024, file.end()), 64, 20), inverted);
}

// --- tiles ----------------------------------------------------------------------------

struct Tile {
    // `start` counts from the directory's first byte, not from the start of the file; `used` is
    // the length of the tile's data.
    uint32_t start, allocated, used;
};

struct Directory {
    size_t at;  // the header's end: starts count from here
    uint32_t dataType, tileSize;
    std::vector<Tile> tiles;
};

Directory readDirectory(const Bytes &file) {
    Directory d;
    d.at = headerLength(file);
    // The directory's length is stored like the header's, as the words that follow its first 8
    // bytes. Six tiles take 128 + 6 * 12 = 200 bytes, so the field says 96.
    const size_t length = 8 + 2 * static_cast<size_t>(le32(file, d.at + 4));
    d.dataType = le16(file, d.at + 18);
    d.tileSize = le32(file, d.at + 120);
    // The entries begin 128 bytes in and take 12 bytes each. Their number follows from the stored
    // length alone, so the caller must compare it with the tiles the image needs.
    for (size_t item = d.at + 128; item + 12 <= d.at + length; item += 12) {
        d.tiles.push_back({le32(file, item), le32(file, item + 4), le32(file, item + 8)});
    }
    return d;
}

void expectTilesHoldTheImage(int32_t type, const Bytes &file, const std::vector<Bytes> &rows, int32_t width,
                             int32_t height, int32_t tileSize) {
    // An ASSERT leaves only this helper, so a test that loops over types goes on with the next
    // one.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(le16(file, 4), 65u);
    const Directory d = readDirectory(file);
    EXPECT_EQ(d.dataType, static_cast<uint32_t>(type));
    EXPECT_EQ(d.tileSize, static_cast<uint32_t>(tileSize));
    // Rounded up, so a partly filled last column or row counts as a tile: 70 by 45 pixels in tiles
    // of 32 make 3 across and 2 down.
    const int32_t across = (width + tileSize - 1) / tileSize, down = (height + tileSize - 1) / tileSize;
    ASSERT_EQ(d.tiles.size(), static_cast<size_t>(across * down));
    // The first tile's data comes right behind the directory, at 200 for six tiles. Adding each
    // tile's used bytes then gives the start of the next one, with no gaps allowed.
    size_t expectedStart = 128 + 12 * d.tiles.size();
    for (int32_t ty = 0; ty < down; ++ty) {
        for (int32_t tx = 0; tx < across; ++tx) {
            SCOPED_TRACE(testing::Message() << "tile " << tx << "," << ty);
            const Tile &tile = d.tiles[static_cast<size_t>(ty * across + tx)];
            EXPECT_EQ(tile.start, expectedStart) << "tiles follow one another, row by row";
            EXPECT_EQ(tile.allocated, tile.used);
            expectedStart += tile.used;
            // Edge tiles cropped to the image.
            const int32_t x = tx * tileSize, y = ty * tileSize;
            // With 70 by 45 pixels and tiles of 32, the last tile starts at 64, 32 and holds 6 by
            // 13 pixels.
            const int32_t w = std::min(tileSize, width - x), h = std::min(tileSize, height - y);
            const Bytes data(file.begin() + static_cast<long>(d.at + tile.start),
                             file.begin() + static_cast<long>(d.at + tile.start + tile.used));
            std::vector<Bytes> expected;
            for (int32_t r = 0; r < h; ++r) expected.push_back(cropRow(type, rows[static_cast<size_t>(y + r)], x, w));
            if (type == 24) {
                EXPECT_EQ(decodeG4(data, w, h), expected);
            } else {
                size_t at = 0;
                // The line number passed is the row within the tile, so the line headers of type
                // 10 count from 1 again in each tile.
                for (int32_t r = 0; r < h; ++r) EXPECT_EQ(decodeSampleRow(type, data, &at, w, r), expected[static_cast<size_t>(r)]) << r;
                EXPECT_EQ(at, data.size());
            }
        }
    }
    // After the last tile the running start must meet the end of the file, so nothing may trail
    // behind it.
    EXPECT_EQ(d.at + expectedStart, file.size());
}

TEST(TypedWriter, EverySampledTypeIsTiledWithCroppedEdgeTiles) {
    const int32_t width = 70, height = 45, tileSize = 32;
    for (int32_t type : SAMPLE_TYPES) {
        SCOPED_TRACE(type);
        const std::vector<Bytes> rows = sampleRows(type, width, height);
        expectTilesHoldTheImage(type, writeRows(optionsFor(type, width, height, tileSize), rows), rows, width, height,
                                tileSize);
    }
}

TEST(TypedWriter, Type24TilesAreEachAStreamOfTheirOwn) {
    // Tiles that start inside a byte of the row (20 is not a multiple of 8).
    for (int32_t tileSize : {16, 20}) {
        // Tiles of 20 give a last column 17 pixels wide and a last row of tiles just one pixel
        // high, the smallest stream of this test.
        const int32_t width = 77, height = 41;
        const std::vector<Bytes> rows = bitonalRows(width, height, 90);
        expectTilesHoldTheImage(24, writeRows(optionsFor(24, width, height, tileSize), rows),
                                withoutSpareBits(rows, width), width, height, tileSize);
    }
}

std::vector<Bytes> readAll(const Bytes &file, IhlInfo *info) {
    MemoryFile memory;
    memory.bytes = file;
    // Reading needs no write callback. The reader works on the two locals `memory` and `stream`,
    // so it is closed before they go out of scope.
    IhlStream stream = {&memory, memoryRead, nullptr, memorySeek, memorySize};
    IhlReader *reader = nullptr;
    IhlError error;
    std::vector<Bytes> rows;
    if (ihlOpenStream(&stream, &reader, info, &error) != IHL_OK) {
        ADD_FAILURE() << error.message;
        return rows;
    }
    // Room for one bit per pixel, so this helper serves bitonal files only; readTyped below takes
    // the row length from the info.
    const size_t stride = (static_cast<size_t>(info->width) + 7) / 8;
    for (int32_t y = 0; y < info->height; ++y) {
        Bytes row(stride);
        if (ihlReadRows(reader, row.data(), 1, stride, &error) != IHL_OK) {
            ADD_FAILURE() << error.message;
            // Leaves the loop and not the function, so the reader is still closed.
            break;
        }
        rows.push_back(row);
    }
    ihlClose(reader);
    return rows;
}

TEST(TypedWriter, TiledType9IsReadBackByTheLayersTiledReader) {
    for (int32_t tileSize : {16, 24, 64}) {
        SCOPED_TRACE(tileSize);
        const int32_t width = 150, height = 100;
        const std::vector<Bytes> rows = bitonalRows(width, height, 40);
        IhlWriteOptions options = optionsFor(9, width, height, tileSize);
        options.dpi = 200;
        const Bytes file = writeRows(options, rows);
        ASSERT_FALSE(file.empty());
        IhlInfo info;
        EXPECT_EQ(readAll(file, &info), withoutSpareBits(rows, width));
        EXPECT_EQ(info.dataType, 65);
        EXPECT_EQ(info.tileSize, tileSize);
        EXPECT_EQ(info.dpi, 200);
    }
}

// Rows of any type as the layer's reader hands them over.
std::vector<Bytes> readTyped(const Bytes &file, IhlInfo *info) {
    MemoryFile memory;
    memory.bytes = file;
    IhlStream stream = {&memory, memoryRead, nullptr, memorySeek, memorySize};
    IhlReader *reader = nullptr;
    IhlError error;
    std::vector<Bytes> rows;
    if (ihlOpenStream(&stream, &reader, info, &error) != IHL_OK) {
        ADD_FAILURE() << error.message;
        return rows;
    }
    for (int32_t y = 0; y < info->height; ++y) {
        // rowBytes is filled in by the open, so one loop fits every pixel type.
        Bytes row(static_cast<size_t>(info->rowBytes));
        if (ihlReadRows(reader, row.data(), 1, row.size(), &error) != IHL_OK) {
            ADD_FAILURE() << error.message;
            break;
        }
        rows.push_back(row);
    }
    ihlClose(reader);
    return rows;
}

TEST(TypedWriter, EveryWrittenTypeIsReadBackExactlyByTheLayer) {
    const int32_t width = 83, height = 50;
    for (int32_t i = 0; ihlDataTypeAt(i) != nullptr; ++i) {
        const IhlDataType *type = ihlDataTypeAt(i);
        // Going through the layer's own table means that a type added there as writable is tested
        // without a change here, as long as sampleRows or bitonalRows can make its rows.
        if ((type->abilities & IHL_CAN_WRITE) == 0) continue;
        for (int32_t tileSize : {0, 32}) {
            SCOPED_TRACE(testing::Message() << "type " << type->code << " tiles " << tileSize);
            const bool bitonal = type->colour == IHL_COLOUR_BITONAL;
            const std::vector<Bytes> rows = bitonal ? bitonalRows(width, height, 70) : sampleRows(type->code, width, height);
            IhlWriteOptions options = optionsFor(type->code, width, height, tileSize);
            options.dpi = 254;
            const double geoTransform[6] = {5000, 0.25, 0, 7000, 0, -0.25};
            // The answer goes straight into hasMatrix, so a transform that could not be turned
            // into a matrix would show up below as a missing geotransform.
            options.hasMatrix = ihlMatrixFromGeoTransform(geoTransform, options.matrix);
            // Only types with a single 8-bit sample per pixel get a table;
            // RefusesWhatAFileCannotHold checks that others are turned down.
            const bool table = type->samplesPerPixel == 1 && type->bitsPerSample == 8 && !bitonal;
            if (table) {
                options.colourCount = 256;
                for (int c = 0; c < 256; ++c) {
                    // The three channels run differently, so swapped channels or shifted entries
                    // show: entry 40 is 40, 215 and 280 - 256 = 24.
                    options.colourTable[c][0] = static_cast<uint8_t>(c);
                    options.colourTable[c][1] = static_cast<uint8_t>(255 - c);
                    options.colourTable[c][2] = static_cast<uint8_t>(c * 7);
                }
            }
            const Bytes file = writeRows(options, rows);
            ASSERT_FALSE(file.empty());
            IhlInfo info;
            const std::vector<Bytes> back = readTyped(file, &info);
            EXPECT_EQ(back, bitonal ? withoutSpareBits(rows, width) : rows);
            EXPECT_EQ(info.pixelType, type->code);
            // A tiled file gives 65 as its data type, and the type of its pixels is then found
            // only in pixelType.
            EXPECT_EQ(info.dataType, tileSize ? 65 : type->code);
            EXPECT_EQ(info.tileSize, tileSize);
            EXPECT_EQ(info.dpi, 254);
            ASSERT_EQ(info.hasGeoTransform, 1);
            // The numbers have been through the matrix and back, so they are compared with a few
            // units of rounding allowed, not bit for bit.
            for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(info.geoTransform[k], geoTransform[k]) << k;
            EXPECT_EQ(info.colourCount, table ? 256 : 0);
            if (table) {
                EXPECT_EQ(memcmp(info.colourTable, options.colourTable, sizeof info.colourTable), 0);
            }
        }
    }
}

TEST(TypedWriter, AbilitiesInTheTableAreWhatTheWriterTakes) {
    // Every type the table says is written, is written, in strips and in
    // tiles; every other is refused, naming the type.
    for (int32_t i = 0; ihlDataTypeAt(i) != nullptr; ++i) {
        const IhlDataType *type = ihlDataTypeAt(i);
        for (int32_t tileSize : {0, 16}) {
            SCOPED_TRACE(testing::Message() << type->code << " tiles " << tileSize);
            // Strips and tiles have a flag each, so a type may be written in one form and refused
            // in the other.
            const bool written = (type->abilities & (tileSize ? IHL_CAN_WRITE_TILES : IHL_CAN_WRITE)) != 0;
            std::vector<Bytes> rows;
            if (type->colour == IHL_COLOUR_BITONAL) {
                rows = bitonalRows(20, 3, 100);
            } else if (written) {
                rows = sampleRows(type->code, 20, 3);
            } else {
                // sampleRows can't be relied on for types the writer refuses, so these get zeros,
                // 32 bytes for each of the 20 pixels. Their content doesn't matter, since a
                // refusal is expected.
                rows.assign(3, Bytes(20 * 8 * 4));
            }
            IhlError error;
            const Bytes file = writeRows(optionsFor(type->code, 20, 3, tileSize), rows, &error);
            EXPECT_EQ(!file.empty(), written);
            if (!written) {
                EXPECT_EQ(error.code, IHL_BAD_ARGUMENT);
                EXPECT_NE(strstr(error.message, ("data type " + std::to_string(type->code)).c_str()), nullptr) << error.message;
            }
        }
    }
}

TEST(TypedWriter, RefusesWhatAFileCannotHold) {
    struct Case {
        int32_t type, tileSize, colourCount;
        const char *said;
    } cases[] = {
        {2, IHL_MIN_TILE_SIZE - 1, 0, "tiles of 15 pixels"},
        {2, IHL_MAX_TILE_SIZE + 1, 0, "tiles of 4097 pixels"},
        {2, -5, 0, "tiles of -5 pixels"},
        {28, 0, 2, "holds no colour table"},
        {9, 0, 2, "holds no colour table"},
        {3, 0, 2, "holds no colour table"},
        {2, 0, 257, "257 entries"},
        {7, 0, 0, "data type 7 (complex)"},
        {99, 0, 0, "data type 99 cannot be written"},
    };
    for (const Case &c : cases) {
        IhlWriteOptions options = optionsFor(c.type, 20, 2, c.tileSize);
        // Only the count is set, not the entries, because these cases are about whether a table of
        // that size is accepted at all.
        options.colourCount = c.colourCount;
        IhlError error;
        const Bytes file = writeRows(options, std::vector<Bytes>(2, Bytes(60)), &error);
        EXPECT_TRUE(file.empty()) << c.said;
        EXPECT_EQ(error.code, IHL_BAD_ARGUMENT) << c.said;
        EXPECT_NE(strstr(error.message, c.said), nullptr) << error.message;
    }
}

// Accepts rows 0 to 2 without filling them in and refuses the fourth, so the write has already
// begun when it is stopped.
int32_t refuseRow(void *, int32_t index, uint8_t *) { return index == 3 ? -77 : 1; }

TEST(TypedWriter, ASourcesRefusalStopsTheWriteWithItsAnswer) {
    for (int32_t tileSize : {0, 16}) {
        for (int32_t type : {2, 24, 28}) {
            MemoryFile file;
            IhlStream stream = {&file, memoryRead, memoryWrite, memorySeek, memorySize};
            const IhlWriteOptions options = optionsFor(type, 40, 40, tileSize);
            IhlError error;
            // The source's own number must come back unchanged as the result, whichever encoder is
            // at work and whether the rows go to strips or to tiles.
            EXPECT_EQ(ihlWriteStream(&stream, &options, refuseRow, nullptr, &error), -77) << type;
            EXPECT_NE(strstr(error.message, "-77"), nullptr) << error.message;
        }
    }
}

TEST(TypedWriter, AFailedFileWriteLeavesNothingBehind) {
    const std::string path = scratchFolder() + "/refused.cot";
    const IhlWriteOptions options = optionsFor(28, 40, 40);
    IhlError error;
    EXPECT_EQ(ihlWriteFile(path.c_str(), &options, refuseRow, nullptr, &error), -77);
    // Opening for reading doesn't create a file, so a null here means that none was left at the
    // path.
    FILE *left = fopen(path.c_str(), "rb");
    EXPECT_EQ(left, nullptr);
    if (left != nullptr) fclose(left);
    // And a whole one is there, with the bytes the stream got.
    const std::vector<Bytes> rows = sampleRows(28, 40, 40);
    GivenRows given = {&rows};
    ASSERT_EQ(ihlWriteFile(path.c_str(), &options, giveRow, &given, &error), IHL_OK) << error.message;
    FILE *written = fopen(path.c_str(), "rb");
    ASSERT_NE(written, nullptr);
    // One byte more than the 1024 + 4800 expected, so a file that is too long fills the buffer and
    // fails the comparison instead of being cut to the right size.
    Bytes bytes(1024 + 40 * 40 * 3 + 1);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), written));
    fclose(written);
    EXPECT_EQ(bytes, writeRows(options, rows));
}

}  // namespace
