// libjpeg-turbo's encoder set up as the format's tiles are coded.
#include "tests/support/jpeg_tile_coder.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

namespace {

// The manager must stay the first member: libjpeg hands back a pointer to it, which failCoder
// casts to the whole struct.
struct CoderFailure {
    jpeg_error_mgr manager;
    jmp_buf back;
};

// error_exit must not return, and libjpeg's default ends the process; the jump makes a failure an
// ordinary result of 0.
void failCoder(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<CoderFailure *>(cinfo->err)->back, 1);
}

// Keeps warnings and trace messages off stderr; they do not stop the coding.
void quiet(j_common_ptr, int) {}

// Plain data only between setjmp and longjmp: the caller copies the bytes.
int codeFrame(const JpegTileFormat *format, const uint8_t *pixels, size_t stride, unsigned char **out,
              unsigned long *size) {
    jpeg_compress_struct cinfo;
    CoderFailure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failCoder;
    failure.manager.emit_message = quiet;
    // Set before jpeg_create_compress, because that call too reports errors through error_exit.
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    // With a null buffer and size 0 the library allocates the output itself; encodeJpegFrame frees
    // it.
    jpeg_mem_dest(&cinfo, out, size);
    const bool colour = format->dataType == JPEG_TILE_COLOUR;
    cinfo.image_width = static_cast<JDIMENSION>(format->tileSize);
    cinfo.image_height = static_cast<JDIMENSION>(format->tileSize);
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // Needs in_color_space already set, and overwrites tables and sampling, so the format's own
    // settings must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, colour ? JCS_YCbCr : JCS_GRAYSCALE);
    // jpeg_set_colorspace switches this header on for both colour spaces used here, so it is
    // cleared afterwards.
    cinfo.write_JFIF_header = FALSE;
    cinfo.optimize_coding = FALSE;  // the common Huffman tables, which the format implies
    uint16_t luminance[64], chrominance[64];
    jpegTileQuantTables(format, luminance, chrominance);
    unsigned int tables[2][64];
    for (int i = 0; i < 64; ++i) {
        tables[0][i] = luminance[i];
        tables[1][i] = chrominance[i];
    }
    // TRUE holds entries to 255, the limit for baseline tables.
    jpeg_add_quant_table(&cinfo, 0, tables[0], 100, TRUE);  // 100: the table as it is
    jpeg_add_quant_table(&cinfo, 1, tables[1], 100, TRUE);
    // Replaces the library's ids 1, 2, 3 with 0, 1, 2. Luminance is sampled twice as densely
    // across and equally down, so in colour each chrominance sample covers two pixels side by
    // side.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].component_id = c;
        cinfo.comp_info[c].h_samp_factor = c == 0 ? 2 : 1;
        cinfo.comp_info[c].v_samp_factor = 1;
        cinfo.comp_info[c].quant_tbl_no = c == 0 ? 0 : 1;
        cinfo.comp_info[c].dc_tbl_no = c == 0 ? 0 : 1;
        cinfo.comp_info[c].ac_tbl_no = c == 0 ? 0 : 1;
    }
    // TRUE writes all tables into the stream, so decodeJpegFrame can read it alone.
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(pixels) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

int decodeFrame(const JpegBytes *stream, int32_t samples, uint8_t *out, size_t capacity) {
    jpeg_decompress_struct cinfo;
    CoderFailure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failCoder;
    failure.manager.emit_message = quiet;
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream->data(), static_cast<unsigned long>(stream->size()));
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between the two calls around it: jpeg_read_header sets a default colour space and
    // jpeg_start_decompress fixes the choice.
    cinfo.out_color_space = samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(samples);
    // The output size is known only after the start. A 64 x 64 RGB frame needs 192 x 64 = 12288
    // bytes; any other capacity takes the same way out as a library error, which frees the
    // decoder.
    if (rowBytes * cinfo.output_height != capacity) longjmp(failure.back, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

}  // namespace

JpegBytes encodeJpegFrame(const JpegTileFormat *format, const uint8_t *pixels, size_t stride) {
    unsigned char *out = nullptr;
    unsigned long size = 0;
    JpegBytes bytes;
    if (codeFrame(format, pixels, stride, &out, &size)) bytes.assign(out, out + size);
    free(out);
    return bytes;
}

// Steps from marker to marker, starting behind the two-byte start of image. A segment's length is
// big-endian and counts itself but not its marker: a table of length 67 at offset 2 puts the next
// marker at 2 + 2 + 67 = 71. At the scan marker 0xDA the header is skipped by the same sum, and
// the rest is the tile.
JpegBytes storedTileOf(const JpegBytes &stream) {
    for (size_t i = 2; i + 3 < stream.size();) {
        if (stream[i] != 0xFF) return {};
        const size_t length = static_cast<size_t>(stream[i + 2] << 8 | stream[i + 3]);
        if (stream[i + 1] == 0xDA) return JpegBytes(stream.begin() + static_cast<long>(i + 2 + length), stream.end());
        i += 2 + length;
    }
    return {};
}

JpegBytes decodeJpegFrame(const JpegBytes &stream, int32_t samples) {
    // Frame size from the stream's SOF0, so that a wrong stream fails here.
    for (size_t i = 2; i + 8 < stream.size();) {
        const size_t length = static_cast<size_t>(stream[i + 2] << 8 | stream[i + 3]);
        // Behind marker and length come one byte of precision, then height and width, two bytes
        // each, high byte first.
        if (stream[i + 1] == 0xC0) {
            const size_t height = static_cast<size_t>(stream[i + 5] << 8 | stream[i + 6]);
            const size_t width = static_cast<size_t>(stream[i + 7] << 8 | stream[i + 8]);
            JpegBytes out(width * height * static_cast<size_t>(samples));
            if (!decodeFrame(&stream, samples, out.data(), out.size())) return {};
            return out;
        }
        i += 2 + length;
    }
    return {};
}

std::vector<uint8_t> jpegTestPicture(int32_t width, int32_t height, int32_t samples, uint32_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * samples);
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps by definition, so a seed gives the same noise on every
            // platform.
            state = state * 1103515245u + 12345u;
            // Taken from bits 16 to 19, as the low bits of such a generator repeat after a few
            // steps.
            const uint32_t noise = (state >> 16) & 15;
            // Blocks of 11 x 7 pixels, a third of them raised by 90 in diagonal bands, give sharp
            // edges that do not line up with the 8 x 8 blocks of JPEG.
            const bool edge = ((x / 11) + (y / 7)) % 3 == 0;
            for (int32_t s = 0; s < samples; ++s) {
                // The slopes differ by sample, 3 across and 5 down for the first but 5 and 3 for
                // the third, so a colour picture is not grey.
                const uint32_t value = (static_cast<uint32_t>(x * (3 + s) + y * (5 - s)) + noise + (edge ? 90 : 0));
                // Keeps the low 8 bits, so the gradient wraps: 290 becomes 34, one more sharp
                // edge.
                pixels[(static_cast<size_t>(y) * width + x) * samples + s] = static_cast<uint8_t>(value);
            }
        }
    }
    return pixels;
}

std::vector<uint8_t> jpegTiledHeader(int32_t quality) {
    constexpr size_t HEADER = 1536;
    std::vector<uint8_t> header(HEADER, 0);
    header[0] = 0x08;  // header type 0x0908
    header[1] = 0x09;
    // 1536 / 2 - 2 = 766 words, stored as FE 02: the count leaves out the first two words and
    // takes in the packet's room.
    const uint16_t wordsToFollow = HEADER / 2 - 2;
    header[2] = static_cast<uint8_t>(wordsToFollow);
    header[3] = static_cast<uint8_t>(wordsToFollow >> 8);
    header[4] = 65;  // tiled
    // Leaves the packet pointer and the packet zero.
    if (quality < 0) return header;
    header[540] = 0x00;  // packets at 1024, 36 bytes
    header[541] = 0x04;
    header[544] = 36;
    uint8_t *packet = header.data() + 1024;
    packet[0] = 2;    // type
    packet[2] = 12;   // sub-type
    packet[4] = 32;   // bytes after these four
    // Low byte first, like the other 16-bit fields here.
    packet[10] = static_cast<uint8_t>(quality);
    packet[11] = static_cast<uint8_t>(quality >> 8);
    return header;
}

// Gives only the fixed part in front of the items. The length at byte 4 stays 0, so a caller that
// adds items has to set it.
std::vector<uint8_t> jpegTileDirectory(uint16_t dataType, uint32_t tileSize) {
    std::vector<uint8_t> directory(128, 0);
    directory[0] = 1;  // application type
    directory[2] = 7;  // sub-type
    directory[18] = static_cast<uint8_t>(dataType);
    directory[19] = static_cast<uint8_t>(dataType >> 8);
    // Low byte first: a tile size of 256 is stored as 00 01 00 00.
    for (int i = 0; i < 4; ++i) directory[120 + i] = static_cast<uint8_t>(tileSize >> (8 * i));
    return directory;
}
