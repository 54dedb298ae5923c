// Decode's writers given rows of every pixel layout the host layer hands
// over: each format that holds a layout writes its values as they are, read
// back here through libtiff, libpng, zlib and the netpbm header; each that
// cannot refuses it, naming a format that can.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/pixel_layout.h"
#include "tests/support/scratch_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills in the fields a test case varies and, for a palette, a table of five colours by formula.
// Entry 3, for example, is (150, 135, 9), the colour expectPdf looks up again. Entries 5 to 255
// keep what a new PixelLayout holds, and the palette checks for TIFF and PNG compare all 256.
PixelLayout layoutOf(int32_t samples, int32_t bits, int32_t sampleFormat, int32_t colour) {
    PixelLayout layout;
    layout.samplesPerPixel = samples;
    layout.bitsPerSample = bits;
    layout.sampleFormat = sampleFormat;
    layout.colour = colour;
    if (colour == IHL_COLOUR_PALETTE) {
        // sampleRows draws palette values 0 to 6, so values 5 and 6 index past this count on
        // purpose and exercise the black entries.
        layout.colourCount = 5;  // values past the table are black
        for (int i = 0; i < 5; ++i) {
            layout.colourTable[i][0] = static_cast<uint8_t>(50 * i);
            layout.colourTable[i][1] = static_cast<uint8_t>(255 - 40 * i);
            layout.colourTable[i][2] = static_cast<uint8_t>(i * i);
        }
    }
    return layout;
}

// Short names that keep the tables of cases below to one line a layout.
const int32_t U = IHL_SAMPLE_UNSIGNED, S = IHL_SAMPLE_SIGNED, F = IHL_SAMPLE_FLOAT;

struct LayoutCase {
    // The key that HOLDINGS refers to, also used in file names and traces. A case renamed here
    // alone would count as one that no format holds.
    const char *name;
    PixelLayout layout;
};

// The table is built on the first call and shared by reference afterwards, so a test that wants
// another case copies it first. Bitonal is left out, since its pixels are bits and sampleRows
// fills whole bytes.
const std::vector<LayoutCase> &layouts() {
    static const std::vector<LayoutCase> cases = {
        {"grey8", layoutOf(1, 8, U, IHL_COLOUR_GREY)},
        {"grey16", layoutOf(1, 16, U, IHL_COLOUR_GREY)},
        {"signed16", layoutOf(1, 16, S, IHL_COLOUR_GREY)},
        {"signed32", layoutOf(1, 32, S, IHL_COLOUR_GREY)},
        {"unsigned32", layoutOf(1, 32, U, IHL_COLOUR_GREY)},
        {"float32", layoutOf(1, 32, F, IHL_COLOUR_GREY)},
        {"float64", layoutOf(1, 64, F, IHL_COLOUR_GREY)},
        {"palette", layoutOf(1, 8, U, IHL_COLOUR_PALETTE)},
        {"rgb", layoutOf(3, 8, U, IHL_COLOUR_RGB)},
        {"cmyk", layoutOf(4, 8, U, IHL_COLOUR_CMYK)},
    };
    return cases;
}

// Which formats hold which layouts: the one statement of what decode writes
// for each, as the README's table says it.
struct Holding {
    // Passed to writtenFormatNamed, used as the file's suffix, and matched by expectWritten to
    // pick the check that reads the file back.
    const char *format;  // an extension
    // Names from layouts(), matched by exact text. A layout missing here is expected to be
    // refused, so a change to what a writer takes must be made here too.
    std::vector<std::string> holds;
};

// The lists drive two tests from opposite sides: a listed layout must be written and read back, an
// unlisted one must be refused with a suggestion. The empty list for pbm means it gets refusals
// alone.
const std::vector<Holding> HOLDINGS = {
    {"tif", {"grey8", "grey16", "signed16", "signed32", "unsigned32", "float32", "float64", "palette", "rgb", "cmyk"}},
    {"png", {"grey8", "grey16", "palette", "rgb"}},
    {"pgm", {"grey8", "grey16", "palette", "rgb"}},  // PGM for grey, PPM for colour
    {"pdf", {"grey8", "palette", "rgb"}},
    {"pbm", {}},
};

bool holds(const Holding &holding, const std::string &layout) {
    for (const std::string &name : holding.holds) {
        if (name == layout) return true;
    }
    return false;
}

// Rows whose values vary along and down the image and reach each sample
// type's far ends (negative, fractional, past 8 bits), in the machine's order.
std::vector<Bytes> sampleRows(const PixelLayout &layout, int32_t width, int32_t height) {
    std::vector<Bytes> rows;
    // The row's length comes from the code under test, while the samples are placed by their own
    // arithmetic below.
    const size_t bytes = layoutRowBytes(layout, width);
    const int32_t samples = width * layout.samplesPerPixel;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(bytes);
        for (int32_t i = 0; i < samples; ++i) {
            // Worked in 64 bits because the product outgrows 32: a CMYK row 9000 pixels wide has
            // 36000 samples, and 35999 * 104729 is about 3.77 billion. The same y and i give the
            // same value on every run, so a failure repeats.
            const int64_t n = static_cast<int64_t>(y) * 7919 + static_cast<int64_t>(i) * 104729;
            // Samples are packed without gaps, at bits / 8 bytes apiece. This holds for whole-byte
            // samples only; a 1-bit layout would get a step of 0, which is why bitonal rows come
            // from bitonalRows.
            uint8_t *at = row.data() + static_cast<size_t>(i) * (layout.bitsPerSample / 8);
            if (layout.sampleFormat == F && layout.bitsPerSample == 32) {
                // Runs from -1000/7 to 1000/7, so most values have a fraction and many are
                // negative. The first sample of row 0 is about -142.857. Copying with memcpy
                // avoids a store through a cast pointer into the byte buffer.
                const float value = static_cast<float>(n % 2001 - 1000) / 7.0f;
                memcpy(at, &value, 4);
            } else if (layout.sampleFormat == F) {
                // The range is -10000/3 to 10000/3. Thirds have no exact binary form, so the low
                // bits of the double are in use, and a writer that went through float would change
                // them.
                const double value = static_cast<double>(n % 20001 - 10000) / 3.0;
                memcpy(at, &value, 8);
            } else if (layout.bitsPerSample == 8) {
                *at = static_cast<uint8_t>(layout.colour == IHL_COLOUR_PALETTE ? n % 7 : n % 256);
            } else if (layout.bitsPerSample == 16) {
                // For signed samples the range is shifted to -32768 to 32767 and the cast keeps
                // the two's complement bits: n = 0 gives -32768, stored as 0x8000. With n = 104729
                // the remainder is 39193, which is kept as it is for unsigned and becomes 6425 for
                // signed.
                const uint16_t value = static_cast<uint16_t>(layout.sampleFormat == S ? n % 65536 - 32768 : n % 65536);
                memcpy(at, &value, 2);
            } else {
                // Multiplying by 65537 spreads n over both halves of the word, and the cast keeps
                // the low 32 bits. With n = 0 the signed case stores the bits of -1000000000; with
                // n = 104729 the unsigned case stores 2568657177, past what a signed 32-bit value
                // can hold.
                const uint32_t value = static_cast<uint32_t>(n * 65537 - (layout.sampleFormat == S ? 1000000000 : 0));
                memcpy(at, &value, 4);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// GoogleTest builds a new Fixture for each test, so the scratch member is made anew each time.
// Within one test the loops reuse file names.
struct Fixture : ::testing::Test {
    ScratchFolder scratch{INGRRLE_TEST_WORK_DIR};
    std::string path(const std::string &name) const { return scratch.path + "/" + name; }
};

// Writes the rows through the format's writer, as decode does.
bool writeRows(const std::string &out, const ImageFormat *format, const PixelLayout &layout, int32_t width,
               const std::vector<Bytes> &rows, std::string *error, WorkerPool *pool = nullptr,
               OutputCoding coding = OutputCoding::Default) {
    // Truncating matters because callers write the same path again and again: the bytes of an
    // earlier, longer file must not follow the new ones, and a refused write must leave an empty
    // file.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Here the error string is left untouched, so a failure with no message points at opening the
    // file.
    if (fd < 0) return false;
    ImageWriter writer;
    // The image's height is the number of rows given. A layout or coding the format does not take
    // is expected to fail here, before a row is passed on.
    bool ok = openLayoutWriter(format, fd, width, static_cast<int32_t>(rows.size()), 150.0, nullptr, layout, &writer,
                               error, pool, coding);
    // Rows go in from the top, and the first failure stops both the rows and finishWriter, so no
    // later step can write over the message of the one that failed.
    for (size_t y = 0; ok && y < rows.size(); ++y) ok = format->writeRow(&writer, rows[y].data(), error);
    ok = ok && format->finishWriter(&writer, error);
    // Reached after success and failure alike, even when openLayoutWriter refused. It comes before
    // close because the writer was opened on this descriptor.
    closeImageWriter(&writer);
    close(fd);
    return ok;
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
Bytes fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The colours a palette row's values stand for.
Bytes expandPalette(const PixelLayout &layout, const Bytes &row) {
    Bytes colours;
    // Every value becomes three bytes, so a row of 37 values gives 111. Value 3 gives 150, 135, 9,
    // and value 6, past the five colours, gives three zeros.
    for (uint8_t value : row) colours.insert(colours.end(), layout.colourTable[value], layout.colourTable[value] + 3);
    return colours;
}

// `compression` the TIFF's: deflate (with the layout's predictor) by default.
void expectTiff(const std::string &file, const PixelLayout &layout, const std::vector<Bytes> &rows,
                uint16_t expectedCompression = COMPRESSION_ADOBE_DEFLATE) {
    TIFF *tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Zeros to begin with, so a tag the file lacks fails its comparison below instead of comparing
    // garbage.
    uint16_t bits = 0, samples = 0, format = 0, photometric = 0, compression = 0, predictor = 0;
    uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // The defaulted call supplies unsigned when the tag is absent, which TIFF permits, so a file
    // passes with or without the tag for unsigned samples.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    EXPECT_EQ(bits, layout.bitsPerSample);
    EXPECT_EQ(samples, layout.samplesPerPixel);
    EXPECT_EQ(format, layout.sampleFormat == F ? SAMPLEFORMAT_IEEEFP
                      : layout.sampleFormat == S ? SAMPLEFORMAT_INT
                                                 : SAMPLEFORMAT_UINT);
    // Bitonal is tested last, after the colours. It alone expects 0 to be white; the other
    // one-sample layouts, signed and floating point among them, expect the lowest value to be
    // black.
    const uint16_t expectedPhotometric = layout.colour == IHL_COLOUR_PALETTE ? PHOTOMETRIC_PALETTE
                                         : layout.colour == IHL_COLOUR_RGB   ? PHOTOMETRIC_RGB
                                         : layout.colour == IHL_COLOUR_CMYK  ? PHOTOMETRIC_SEPARATED
                                         : isBitonal(layout)                 ? PHOTOMETRIC_MINISWHITE
                                                                             : PHOTOMETRIC_MINISBLACK;
    EXPECT_EQ(photometric, expectedPhotometric);
    EXPECT_EQ(compression, expectedCompression);
    if (expectedCompression == COMPRESSION_NONE) {
        // In libtiff the predictor tag belongs to the codecs that use one, so for an uncompressed
        // file the lookup itself has to fail, returning 0.
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor), 0) << "no predictor";
    } else {
        // Differencing of whole samples suits integers, palette values included; floating point
        // has a predictor of its own that works on the bytes of the values.
        EXPECT_EQ(predictor, layout.sampleFormat == F ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    }
    if (layout.colour == IHL_COLOUR_PALETTE) {
        // libtiff owns the three arrays and hands out pointers to them, so they are read before
        // TIFFClose and not freed.
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue), 1);
        for (int i = 0; i < 256; ++i) {
            // TIFF colour maps hold 16-bit components. Multiplying by 257 repeats the byte in both
            // halves, so 255 becomes 65535 and 150 (0x96) becomes 38550 (0x9696).
            EXPECT_EQ(red[i], layout.colourTable[i][0] * 257) << i;
            EXPECT_EQ(green[i], layout.colourTable[i][1] * 257) << i;
            EXPECT_EQ(blue[i], layout.colourTable[i][2] * 257) << i;
        }
    }
    Bytes scanline(static_cast<size_t>(TIFFScanlineSize(tif)));
    // Checked before any row is read, because the vector comparison below needs equal lengths. It
    // also ties the file's width, samples and depth together with the rows'.
    ASSERT_EQ(scanline.size(), rows[0].size());
    for (size_t y = 0; y < rows.size(); ++y) {
        // libtiff undoes the compression and predictor and returns samples in the machine's byte
        // order, which is the order sampleRows wrote them in. Reading from the top down crosses
        // from strip to strip without the test knowing where they end.
        ASSERT_EQ(TIFFReadScanline(tif, scanline.data(), static_cast<uint32_t>(y), 0), 1);
        ASSERT_EQ(scanline, rows[y]) << "row " << y;
    }
    TIFFClose(tif);
}

struct PngErrors {
    // libpng requires that an error handler does not return. This one records a test failure, then
    // jumps to the setjmp in expectPng, which frees the reader and closes the file.
    static void fail(png_structp png, png_const_charp message) {
        ADD_FAILURE() << "libpng: " << message;
        png_longjmp(png, 1);
    }
};

void expectPng(const std::string &file, const PixelLayout &layout, const std::vector<Bytes> &rows) {
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrors::fail, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called and the body is skipped. It has to come before the libpng
    // calls below, since an error in any of them comes back here with a nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    EXPECT_EQ(depth, layout.bitsPerSample);
    EXPECT_EQ(type, layout.colour == IHL_COLOUR_PALETTE ? PNG_COLOR_TYPE_PALETTE
                    : layout.colour == IHL_COLOUR_RGB   ? PNG_COLOR_TYPE_RGB
                                                        : PNG_COLOR_TYPE_GRAY);
    if (layout.colour == IHL_COLOUR_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        ASSERT_NE(png_get_PLTE(png, info, &palette, &count), 0u);
        // The full 256 entries are expected although the layout counts only five colours, so that
        // no 8-bit value lies outside the palette.
        ASSERT_EQ(count, 256);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(palette[i].red, layout.colourTable[i][0]);
            EXPECT_EQ(palette[i].green, layout.colourTable[i][1]);
            EXPECT_EQ(palette[i].blue, layout.colourTable[i][2]);
        }
    }
    // Finds the machine's byte order: the first byte of a 16-bit 1 is 1 only where the low byte
    // comes first.
    const uint16_t one = 1;
    uint8_t first;
    memcpy(&first, &one, 1);
    // PNG stores 16-bit samples high byte first, so 39193 (0x9919) is 99 19 in the file and 19 99
    // in a little-endian row. The swap must be requested before png_read_update_info, which
    // settles the transformations and the row size used next.
    if (depth == 16 && first == 1) png_set_swap(png);  // back to the machine's order
    png_read_update_info(png, info);
    Bytes row(png_get_rowbytes(png, info));
    for (size_t y = 0; y < rows.size(); ++y) {
        png_read_row(png, row.data(), nullptr);
        ASSERT_EQ(row, rows[y]) << "row " << y;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
}

// P5 for grey (16-bit samples big-endian), P6 for colour, a palette's values
// as their colours.
void expectNetpbm(const std::string &file, const PixelLayout &layout, int32_t width, const std::vector<Bytes> &rows) {
    const Bytes data = fileBytes(file);
    const bool grey = layout.colour == IHL_COLOUR_GREY;
    std::ostringstream header;
    // The exact header, without comments or other spacing: a 16-bit grey image of 37 by 23 must
    // begin "P5", then "37 23", then "65535", each on its own line.
    header << (grey ? "P5" : "P6") << "\n" << width << " " << rows.size() << "\n"
           << (layout.bitsPerSample == 16 ? 65535 : 255) << "\n";
    const std::string head = header.str();
    // Keeps the slice below inside the data when the file is shorter than its header.
    ASSERT_GE(data.size(), head.size());
    ASSERT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(head.size())), head);
    Bytes expected;
    for (const Bytes &row : rows) {
        if (layout.colour == IHL_COLOUR_PALETTE) {
            const Bytes colours = expandPalette(layout, row);
            expected.insert(expected.end(), colours.begin(), colours.end());
        } else if (layout.bitsPerSample == 16) {
            for (size_t i = 0; i < row.size(); i += 2) {
                uint16_t value;
                memcpy(&value, &row[i], 2);
                // Taking the high byte by shifting gives the file's order on any machine: 0x9919
                // becomes 99, then 19.
                expected.push_back(static_cast<uint8_t>(value >> 8));
                expected.push_back(static_cast<uint8_t>(value & 0xff));
            }
        } else {
            expected.insert(expected.end(), row.begin(), row.end());
        }
    }
    // Compares all that follows the header, so missing or extra bytes at the end fail too. A
    // mismatch is reported without printing the pixels.
    EXPECT_TRUE(Bytes(data.begin() + static_cast<long>(head.size()), data.end()) == expected);
}

// The one image's dictionary names its colour space and filter; its stream
// inflates to the rows, each filtered Up as PNG's predictor 12 says.
void expectPdf(const std::string &file, const PixelLayout &layout, const std::vector<Bytes> &rows) {
    const Bytes data = fileBytes(file);
    // Built from a pair of iterators, so zero bytes in the compressed data do not cut the string
    // short, and positions in it are also positions in data.
    const std::string text(data.begin(), data.end());
    // Later searches start from this position, so a match in an object earlier in the file does
    // not count.
    const size_t image = text.find("/Subtype /Image");
    ASSERT_NE(image, std::string::npos);
    const std::string space = layout.colour == IHL_COLOUR_RGB       ? "/ColorSpace /DeviceRGB"
                              : layout.colour == IHL_COLOUR_PALETTE ? "/ColorSpace [/Indexed /DeviceRGB 255 <"
                                                                    : "/ColorSpace /DeviceGray";
    EXPECT_NE(text.find(space, image), std::string::npos) << space;
    // Columns counts pixels, not bytes: an RGB row of 111 bytes gives 111 / 3 = 37 with Colors 3,
    // while grey and palette rows have one byte a pixel. The text is matched exactly, so the order
    // and spacing of the entries matter.
    EXPECT_NE(text.find("/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors " +
                        std::to_string(layout.colour == IHL_COLOUR_RGB ? 3 : 1) + " /BitsPerComponent 8 /Columns " +
                        std::to_string(rows[0].size() / (layout.colour == IHL_COLOUR_RGB ? 3 : 1)) + " >>",
                        image),
              std::string::npos);
    if (layout.colour == IHL_COLOUR_PALETTE) {
        // Steps just past the bracket that opens the table's hex digits. A colour takes six
        // digits, so colour 3 starts 3 * 6 = 18 further on and must read 968709, for 150, 135, 9.
        const size_t hex = text.find('<', text.find("/Indexed", image)) + 1;
        char expected[7];
        snprintf(expected, sizeof expected, "%02X%02X%02X", layout.colourTable[3][0], layout.colourTable[3][1],
                 layout.colourTable[3][2]);
        EXPECT_EQ(text.substr(hex + 18, 6), expected) << "colour 3";
    }
    // The data begins right after the keyword and its newline, seven characters in all.
    const size_t start = text.find("stream\n", image) + 7;
    const size_t stored = rows[0].size() + 1;  // the filter byte, then the row
    // The one spare byte lets a stream that holds more than the rows show itself: total_out then
    // exceeds the expected size instead of stopping at it.
    Bytes inflated(rows.size() * stored + 1);
    z_stream z = {};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<uint8_t *>(data.data() + start);
    // The input runs to the end of the file. Inflate stops by itself at the end of the zlib
    // stream, so the PDF objects after it are not touched.
    z.avail_in = static_cast<uInt>(data.size() - start);
    z.next_out = inflated.data();
    z.avail_out = static_cast<uInt>(inflated.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, rows.size() * stored);
    inflateEnd(&z);
    // For the first row, Up takes the row above to be all zeros, so its filtered bytes are the
    // values themselves.
    Bytes above(rows[0].size(), 0);
    for (size_t y = 0; y < rows.size(); ++y) {
        const uint8_t *filtered = inflated.data() + y * stored;
        ASSERT_EQ(filtered[0], 2) << "row " << y << ": filter Up";
        Bytes row(rows[y].size());
        // Up stores the difference from the byte above modulo 256, and the cast wraps the sum
        // back: 250 above and 10 stored give 260, which is 4.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(filtered[1 + i] + above[i]);
        ASSERT_EQ(row, rows[y]) << "row " << y;
        above = row;
    }
}

// Selects the reader by extension. An extension with no branch here is not checked at all, so a
// format given layouts in HOLDINGS needs one.
void expectWritten(const std::string &extension, const std::string &file, const PixelLayout &layout, int32_t width,
                   const std::vector<Bytes> &rows) {
    if (extension == "tif") expectTiff(file, layout, rows);
    if (extension == "png") expectPng(file, layout, rows);
    if (extension == "pgm") expectNetpbm(file, layout, width, rows);
    if (extension == "pdf") expectPdf(file, layout, rows);
}

TEST_F(Fixture, EachFormatWritesTheLayoutsItHoldsAsTheyAre) {
    // Odd sizes; the wide ones span several of TIFF's strips, its own and
    // those deflated on workers.
    const int32_t sizes[][2] = {{37, 23}, {3001, 45}, {4099, 300}};
    WorkerPool *pool = processWorkerPool(0);
    ASSERT_NE(pool, nullptr);
    for (const Holding &holding : HOLDINGS) {
        const ImageFormat *format = writtenFormatNamed(holding.format);
        ASSERT_NE(format, nullptr) << holding.format;
        for (const LayoutCase &c : layouts()) {
            // The pairs skipped here are the ones
            // EachFormatRefusesWhatItCannotHoldNamingOneThatCan covers.
            if (!holds(holding, c.name)) continue;
            for (const auto &size : sizes) {
                const std::vector<Bytes> rows = sampleRows(c.layout, size[0], size[1]);
                // The cast gives both elements of the braced list one type, which the range loop
                // needs in order to deduce it. Both passes must read back as the same rows, so
                // workers may not change what is written.
                for (WorkerPool *workers : {static_cast<WorkerPool *>(nullptr), pool}) {
                    SCOPED_TRACE(std::string(holding.format) + " " + c.name + " " + std::to_string(size[0]) +
                                 (workers != nullptr ? " on workers" : ""));
                    const std::string out = path(std::string(c.name) + "." + holding.format);
                    std::string error;
                    ASSERT_TRUE(writeRows(out, format, c.layout, size[0], rows, &error, workers)) << error;
                    expectWritten(holding.format, out, c.layout, size[0], rows);
                }
            }
        }
    }
}

// Bitonal rows of a pattern that changes along and down, the bits past the
// width 0 as the layer hands them over.
std::vector<Bytes> bitonalRows(int32_t width, int32_t height) {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < height; ++y) {
        // The row starts as zeros and only pixels below the width are set, which keeps the spare
        // bits clear. A width of 37 leaves three of them in the fifth byte.
        Bytes row(rowBytesFor(width));
        for (int32_t x = 0; x < width; ++x) {
            // Sets 4 pixels in every 11 along a row: in row 0, x = 0 gives 0 and x = 2 gives 14 %
            // 11 = 3, both set, while x = 1 gives 7 and is not. Each row down shifts the remainder
            // by 13 % 11 = 2, so neighbouring rows differ.
            if ((x * 7 + y * 13) % 11 < 4) setPixel(row.data(), x);
        }
        rows.push_back(row);
    }
    return rows;
}

// Every layout TIFF holds, bitonal too, written uncompressed: Compression 1,
// no predictor, the rows exactly, in one strip and in several, whether the
// writer has workers or not (in the thread sanitizer's pass too: the
// strips are written on a worker while the next fills).
TEST_F(Fixture, TiffWritesEveryLayoutUncompressedWithAndWithoutThreads) {
    // The largest size makes 72,000,000 bytes of 64-bit samples.
    const int32_t sizes[][2] = {{37, 23}, {3001, 45}, {4099, 300}, {9000, 1000}};
    WorkerPool *pool = processWorkerPool(0);
    ASSERT_NE(pool, nullptr);
    // A copy, because layouts() returns a table shared by the other tests and bitonal belongs only
    // in this one.
    std::vector<LayoutCase> cases = layouts();
    cases.push_back({"bitonal", PixelLayout()});
    for (const LayoutCase &c : cases) {
        for (const auto &size : sizes) {
            const std::vector<Bytes> rows = isBitonal(c.layout) ? bitonalRows(size[0], size[1])
                                                                : sampleRows(c.layout, size[0], size[1]);
            for (WorkerPool *workers : {static_cast<WorkerPool *>(nullptr), pool}) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                             (workers != nullptr ? " on workers" : ""));
                const std::string out = path(std::string(c.name) + ".tif");
                std::string error;
                ASSERT_TRUE(writeRows(out, &TIFF_FORMAT, c.layout, size[0], rows, &error, workers, OutputCoding::None))
                    << error;
                expectTiff(out, c.layout, rows, COMPRESSION_NONE);
            }
        }
    }
}

// Which coding each format takes for which pixels: a coding a format uses
// for no image is refused by name, one it uses for other pixels is refused
// for these, by the writer too, before anything is written.
TEST_F(Fixture, CodingsAreTakenWhereTheFormatUsesThem) {
    const PixelLayout grey = layoutOf(1, 8, U, IHL_COLOUR_GREY), bitonal = PixelLayout();
    const struct {
        const char *format;
        OutputCoding coding;
        // Whether the coding is taken for bitonal and for 8-bit grey pixels. Both false means the
        // format has no use for the coding at all.
        bool bitonalTaken, greyTaken;
    } cases[] = {
        {"tif", OutputCoding::None, true, true},     {"tif", OutputCoding::Deflate, false, true},
        {"tif", OutputCoding::Group4, true, false},  {"png", OutputCoding::Deflate, true, true},
        {"png", OutputCoding::None, false, false},   {"png", OutputCoding::Group4, false, false},
        {"pdf", OutputCoding::Group4, true, false},  {"pdf", OutputCoding::Deflate, false, true},
        {"pdf", OutputCoding::None, false, false},   {"pgm", OutputCoding::None, true, true},
        {"pgm", OutputCoding::Deflate, false, false}, {"pbm", OutputCoding::None, true, false},
        {"pbm", OutputCoding::Group4, false, false},
    };
    for (const auto &c : cases) {
        const ImageFormat *format = writtenFormatNamed(c.format);
        ASSERT_NE(format, nullptr) << c.format;
        SCOPED_TRACE(std::string(c.format) + " " + outputCodingName(c.coding));
        // The question asked without a layout is refused only when neither kind of pixel takes the
        // coding. Deflate for TIFF passes here, being right for grey, and is refused below for
        // bitonal.
        EXPECT_EQ(formatCodingRefusal(format, c.coding).empty(), c.bitonalTaken || c.greyTaken)
            << formatCodingRefusal(format, c.coding);
        const std::pair<const PixelLayout *, bool> pixels[] = {{&bitonal, c.bitonalTaken}, {&grey, c.greyTaken}};
        for (const auto &p : pixels) {
            // A format that cannot hold the pixels refuses them for that reason, whatever the
            // coding, so there is no coding refusal to compare.
            if (!layoutRefusal(format, *p.first).empty()) continue;  // (PBM holds no grey)
            const std::string refusal = layoutCodingRefusal(format, *p.first, c.coding);
            EXPECT_EQ(refusal.empty(), p.second) << refusal;
            if (p.second) continue;
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the option and the coding's name.
            EXPECT_EQ(refusal.rfind(std::string("--compression ") + outputCodingName(c.coding) + ": ", 0), 0u)
                << refusal;
            const std::string out = path(std::string("refused.") + c.format);
            std::string error;
            const std::vector<Bytes> rows =
                isBitonal(*p.first) ? bitonalRows(16, 2) : sampleRows(*p.first, 16, 2);
            EXPECT_FALSE(writeRows(out, format, *p.first, 16, rows, &error, nullptr, c.coding));
            EXPECT_EQ(error, refusal);
            // writeRows has already created the file by then, so an empty one shows that the
            // writer put out no header before refusing.
            EXPECT_EQ(fileBytes(out).size(), 0u);
        }
        // The format's own choice is always taken.
        EXPECT_EQ(formatCodingRefusal(format, OutputCoding::Default), "");
    }
}

TEST(OutputCodings, NamesGoBothWays) {
    for (OutputCoding coding : {OutputCoding::None, OutputCoding::Deflate, OutputCoding::Group4}) {
        // Starts as a value the loop does not try, so a lookup that reported success without
        // setting it would fail the comparison.
        OutputCoding named = OutputCoding::Default;
        ASSERT_TRUE(outputCodingNamed(outputCodingName(coding), &named)) << outputCodingName(coding);
        EXPECT_EQ(named, coding);
        EXPECT_NE(outputCodingChoices().find(outputCodingName(coding)), std::string::npos);
    }
    // A name that is not known, or an empty one, must leave the caller's value as it was.
    OutputCoding named = OutputCoding::None;
    EXPECT_FALSE(outputCodingNamed("lzw", &named));
    EXPECT_FALSE(outputCodingNamed("", &named));
    EXPECT_EQ(named, OutputCoding::None);
}

TEST_F(Fixture, EachFormatRefusesWhatItCannotHoldNamingOneThatCan) {
    for (const Holding &holding : HOLDINGS) {
        const ImageFormat *format = writtenFormatNamed(holding.format);
        for (const LayoutCase &c : layouts()) {
            SCOPED_TRACE(std::string(holding.format) + " " + c.name);
            const std::string refusal = layoutRefusal(format, c.layout);
            if (holds(holding, c.name)) {
                EXPECT_EQ(refusal, "");
                continue;
            }
            EXPECT_EQ(refusal.rfind(formatName(format) + " cannot hold " + describeSamples(c.layout), 0), 0u)
                << refusal;
            // The format it names holds the layout.
            const std::string use = "; use --format ";
            const size_t named = refusal.find(use);
            ASSERT_NE(named, std::string::npos) << refusal;
            // Takes everything after the option as the name, so the refusal has to end with the
            // extension and nothing after it.
            const ImageFormat *other = writtenFormatNamed(refusal.substr(named + use.size()));
            ASSERT_NE(other, nullptr) << refusal;
            // Asks the suggested format itself, so the advice cannot send a user on to a second
            // refusal.
            EXPECT_EQ(layoutRefusal(other, c.layout), "") << refusal;
            // The writer refuses it too, before writing anything.
            const std::string out = path(std::string("refused.") + holding.format);
            std::string error;
            EXPECT_FALSE(writeRows(out, format, c.layout, 4, sampleRows(c.layout, 4, 2), &error));
            EXPECT_EQ(error, refusal);
            EXPECT_EQ(fileBytes(out).size(), 0u);
        }
    }
}

// A bitonal image written as PNM is the PBM the PBM writer makes of it.
TEST_F(Fixture, BitonalImagesAsPnmAreTheirPbm) {
    const int32_t width = 21;
    std::vector<Bytes> rows;
    // Three bytes hold 21 pixels with 3 bits over, and 0xf8 keeps those three 0. The largest first
    // byte, 0x35 * 4 = 212, still fits in 8 bits.
    for (int y = 0; y < 5; ++y) rows.push_back({static_cast<uint8_t>(0x35 * y), static_cast<uint8_t>(0x9c ^ y), 0xf8});
    std::string error;
    ASSERT_TRUE(writeRows(path("a.pbm"), &PBM_FORMAT, PixelLayout(), width, rows, &error)) << error;
    ASSERT_TRUE(writeRows(path("a.pnm"), &PNM_FORMAT, PixelLayout(), width, rows, &error)) << error;
    const Bytes pnm = fileBytes(path("a.pnm"));
    EXPECT_EQ(pnm, fileBytes(path("a.pbm")));
    // The expected header is 8 bytes long, so this guards the slice on the next line.
    ASSERT_GE(pnm.size(), 8u);
    EXPECT_EQ(std::string(pnm.begin(), pnm.begin() + 8), "P4\n21 5\n");
}

TEST(SampleNames, RefusalsNameTheSamples) {
    const struct {
        PixelLayout layout;
        const char *text;
    } cases[] = {
        {layoutOf(1, 32, F, IHL_COLOUR_GREY), "32-bit floating point samples"},
        {layoutOf(1, 64, F, IHL_COLOUR_GREY), "64-bit floating point samples"},
        {layoutOf(1, 16, S, IHL_COLOUR_GREY), "signed 16-bit integer samples"},
        {layoutOf(1, 32, U, IHL_COLOUR_GREY), "32-bit grey samples"},
        {layoutOf(3, 8, U, IHL_COLOUR_RGB), "8-bit RGB samples"},
        {layoutOf(1, 8, U, IHL_COLOUR_PALETTE), "8-bit colour-table values"},
        {PixelLayout(), "bitonal pixels"},
    };
    for (const auto &c : cases) EXPECT_EQ(describeSamples(c.layout), c.text);
    // The whole sentence is fixed here, suggestion included. For RGB several formats would do, and
    // the test pins png as the one named.
    EXPECT_EQ(layoutRefusal(&PNG_FORMAT, layoutOf(1, 32, F, IHL_COLOUR_GREY)),
              "PNG cannot hold 32-bit floating point samples; use --format tif");
    EXPECT_EQ(layoutRefusal(&PBM_FORMAT, layoutOf(3, 8, U, IHL_COLOUR_RGB)),
              "PBM cannot hold 8-bit RGB samples; use --format png");
}

// The layout of a header's fields: a colour table kept only where 8-bit
// values index it, and a header without the fields (a bitonal reader's) bitonal.
TEST(SampleNames, LayoutsComeFromTheHeadersFields) {
    IhlInfo info;
    // All zeros stands for a header whose pixel fields were never filled in, which has to be read
    // as bitonal.
    memset(&info, 0, sizeof info);
    EXPECT_TRUE(isBitonal(pixelLayoutOf(info)));
    info.samplesPerPixel = 1;
    info.bitsPerSample = 8;
    info.sampleFormat = U;
    info.colour = IHL_COLOUR_PALETTE;
    info.colourCount = 2;
    info.colourTable[1][0] = 200;
    info.colourTable[2][0] = 99;  // past the count: black
    PixelLayout layout = pixelLayoutOf(info);
    EXPECT_TRUE(isPalette(layout));
    EXPECT_EQ(layout.colourTable[1][0], 200);
    EXPECT_EQ(layout.colourTable[2][0], 0);
    // The colour field still says palette and the table is still filled, but 16-bit signed values
    // do not index it, so the layout must come out as grey, with 5 samples taking 10 bytes.
    info.bitsPerSample = 16;
    info.sampleFormat = S;
    layout = pixelLayoutOf(info);
    EXPECT_EQ(layout.colour, IHL_COLOUR_GREY);
    EXPECT_EQ(layoutRowBytes(layout, 5), 10u);
}

// The README's table of what decode writes for each kind of pixel says what
// the formats' records say: every layout a row, each row the formats that
// hold it.
TEST(SampleNames, TheReadmesTableIsTheFormatsOwn) {
    std::ifstream readme(INGRRLE_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme.good());
    std::string line;
    // The condition does the work: it stops with the marker line consumed. Without a marker it
    // reads to the end of the file, no rows are collected, and the count check below fails.
    while (std::getline(readme, line) && line.find("<!-- decode-layouts") == std::string::npos) {
    }
    std::getline(readme, line);  // the heading
    std::getline(readme, line);  // its rule
    std::vector<std::pair<std::string, std::string>> rows;
    while (std::getline(readme, line) && line.rfind("| ", 0) == 0) {
        const size_t middle = line.find(" | ", 2);
        ASSERT_NE(middle, std::string::npos) << line;
        // The first cell starts after the leading bar and space; the second starts 3 past the
        // separator and leaves out the closing space and bar. For "| a | tif |", 11 characters
        // with the separator at 3, that gives "a" and 11 - 3 - 5 = 3 characters, "tif".
        rows.emplace_back(line.substr(2, middle - 2), line.substr(middle + 3, line.size() - middle - 5));
    }
    std::vector<PixelLayout> all = {PixelLayout()};
    for (const LayoutCase &c : layouts()) all.push_back(c.layout);
    ASSERT_EQ(rows.size(), all.size()) << "a row for each layout, no other";
    for (const PixelLayout &layout : all) {
        std::string formats;
        // The list ends with a null pointer. Its order sets the order of the names in the joined
        // text, so the README must list the extensions in that order, separated by a comma and a
        // space.
        for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
            if (!formatIsWritten(*format) || !layoutRefusal(*format, layout).empty()) continue;
            formats += (formats.empty() ? "" : ", ") + std::string((*format)->extension);
        }
        bool found = false;
        for (const auto &row : rows) {
            // Rows are found by their description, so the table may list the kinds of pixel in any
            // order, but the wording must be exactly that of describeSamples.
            if (row.first != describeSamples(layout)) continue;
            found = true;
            EXPECT_EQ(row.second, formats) << row.first;
        }
        EXPECT_TRUE(found) << describeSamples(layout) << " has no row";
    }
}

}  // namespace
