// JPEG tiles: the frame and tables a tile leaves out, put in front of its
// bytes for libjpeg-turbo, and one tile decoded through it.
#include "bridge/jpeg_tiles.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

// (jpeglib.h wants size_t and FILE declared before it.)
#include <jpeglib.h>
#include <jerror.h>

#include "bridge/messages.h"
#include "module/format/raster_format.h"

namespace {

// Both fields are 32-bit little-endian, so a header has to reach byte 548 before either can be
// looked at.
constexpr size_t PACKET_POINTER_AT = 540;  // header: where the application packets start
constexpr size_t PACKET_LENGTH_AT = 544;   // header: their bytes
constexpr size_t PACKET_PREFIX = 8;        // type, sub-type, bytes to follow
constexpr size_t PACKET_QUALITY_AT = 10;
constexpr uint32_t JPEG_PACKET_TYPE = 2;
constexpr uint32_t JPEG_PACKET_SUBTYPE = 12;
constexpr size_t DIRECTORY_DATA_TYPE_AT = 18;
constexpr size_t DIRECTORY_TILE_SIZE_AT = 120;

// The format's quantisation tables, in natural (row by row) order.
const uint8_t LUMINANCE_TABLE[DCTSIZE2] = {
    10, 7,  6,  10, 14, 24, 31, 37,  //
    7,  7,  8,  11, 16, 35, 36, 33,  //
    8,  8,  10, 14, 24, 34, 41, 34,  //
    8,  10, 13, 17, 31, 52, 48, 37,  //
    11, 13, 22, 34, 41, 65, 62, 46,  //
    14, 21, 33, 38, 49, 62, 68, 55,  //
    29, 38, 47, 52, 62, 73, 72, 61,  //
    43, 55, 57, 59, 67, 60, 62, 59,
};
const uint8_t CHROMINANCE_TABLE[DCTSIZE2] = {
    10, 11, 14, 28, 59, 59, 59, 59,  //
    11, 13, 16, 40, 59, 59, 59, 59,  //
    14, 16, 34, 59, 59, 59, 59, 59,  //
    28, 40, 59, 59, 59, 59, 59, 59,  //
    59, 59, 59, 59, 59, 59, 59, 59,  //
    59, 59, 59, 59, 59, 59, 59, 59,  //
    59, 59, 59, 59, 59, 59, 59, 59,  //
    59, 59, 59, 59, 59, 59, 59, 59,
};

// The common Huffman tables: codes of each length 1 to 16, then the values.
struct HuffmanTable {
    // counts[0] is for codes of length 1. The sum of the counts is the number of values in use.
    uint8_t counts[16];
    // Sized for the AC tables, whose counts add up to 162. The DC tables use 12 values and leave
    // the rest zero.
    uint8_t values[162];
};
const HuffmanTable DC_LUMINANCE = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanTable DC_CHROMINANCE = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanTable AC_LUMINANCE = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffmanTable AC_CHROMINANCE = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// The quality packet among the header's application packets: 1 with the
// quality, 0 when there is none, a failure when the packets pass the header.
int32_t findQualityPacket(const uint8_t *header, size_t headerBytes, int32_t *quality, IhlError *error) {
    // Widened to 64 bits so that the sum of two 32-bit fields cannot wrap round and slip under the
    // header's size.
    const uint64_t start = loadLe32(header + PACKET_POINTER_AT);
    const uint64_t length = loadLe32(header + PACKET_LENGTH_AT);
    // A zero pointer means no packets, whatever the length says. quality is left as it was, so the
    // caller's default stands.
    if (start == 0) return 0;
    const uint64_t end = start + length;
    if (end > headerBytes) {
        return failWith(error, IHL_BAD_TILES, 0,
                        "JPEG tiles: application packets at bytes %llu to %llu, past the header's %zu bytes",
                        static_cast<unsigned long long>(start), static_cast<unsigned long long>(end), headerBytes);
    }
    uint64_t at = start;
    while (at + PACKET_PREFIX <= end) {
        const uint8_t *packet = header + at;
        // The packet ends at its start plus 4 plus its length word. A length of 8 at byte 600 ends
        // it at 612, where the next packet begins.
        const uint64_t packetEnd = at + 4 + static_cast<uint64_t>(loadLe32(packet + 4));
        // A length of 0 is refused along with one that runs past the packets. What remains moves
        // `at` forward by at least 5 bytes, so the walk comes to an end.
        if (packetEnd > end || packetEnd <= at + 4) {
            return failWith(error, IHL_BAD_TILES, 0,
                            "JPEG tiles: application packet at byte %llu says it ends at %llu, the packets at %llu",
                            static_cast<unsigned long long>(at), static_cast<unsigned long long>(packetEnd),
                            static_cast<unsigned long long>(end));
        }
        if (loadLe16(packet) == JPEG_PACKET_TYPE && loadLe16(packet + 2) == JPEG_PACKET_SUBTYPE) {
            // The quality takes bytes 10 and 11, so the packet must reach 12 bytes from its start.
            // The loop's own test vouches for only the first 8.
            if (packetEnd < at + PACKET_QUALITY_AT + 2) {
                return failWith(error, IHL_BAD_TILES, 0, "JPEG tiles: the JPEG packet at byte %llu is too short to hold the quality",
                                static_cast<unsigned long long>(at));
            }
            *quality = loadLe16(packet + PACKET_QUALITY_AT);
            return 1;
        }
        at = packetEnd;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// libjpeg-turbo's side. A failure anywhere in it comes back here by
// longjmp, to the one frame that called setjmp; that frame and everything
// libjpeg-turbo calls into hold only plain data, so nothing is skipped
// that would need destroying.

struct TileFailure {
    jpeg_error_mgr manager;  // first: libjpeg-turbo hands back a pointer to it
    jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while cinfo still describes the error, into the TileFailure that cinfo->err is the first member
// of.
void failTile(j_common_ptr cinfo) {
    TileFailure *failure = reinterpret_cast<TileFailure *>(cinfo->err);
    cinfo->err->format_message(cinfo, failure->message);
    longjmp(failure->back, 1);
}

// A warning is a damaged tile too: libjpeg-turbo warns where it patches
// over corrupt data, and a tile decoded from patched data is not the tile.
void noteTileMessage(j_common_ptr cinfo, int level) {
    // Warnings carry level -1. Trace messages have level 0 or more and are dropped.
    if (level < 0) failTile(cinfo);
}

// The frame and scan headers a tile leaves out, then the tile's bytes.
struct TileSource {
    jpeg_source_mgr manager;  // first, as for the failure
    // The longest prefix, that of a colour tile, takes 35 bytes: 2 for the start of image, 19 for
    // the frame and 14 for the scan. putByte and putMarker do not check the room, so anything
    // added to writePrefix has to be counted against these 64.
    JOCTET prefix[64];
    size_t prefixLength;
    // Borrowed from the caller and read in place, so the bytes have to last until the decode
    // returns.
    const uint8_t *tile;
    size_t tileLength;
    int32_t tileGiven;
};

// Nothing to do when reading starts: decodeWithLibjpeg has already pointed the manager at the
// prefix.
void startSource(j_decompress_ptr) {}

// Called when the buffer runs dry. The first time that is the end of the prefix, and the tile's
// bytes follow as the second and last buffer. Running dry again, or having an empty tile, is an
// error that leaves by failTile; no end marker is made up, so a tile cut short fails rather than
// decoding in part.
boolean fillSource(j_decompress_ptr cinfo) {
    TileSource *source = reinterpret_cast<TileSource *>(cinfo->src);
    if (source->tileGiven || source->tileLength == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    source->tileGiven = 1;
    source->manager.next_input_byte = source->tile;
    source->manager.bytes_in_buffer = source->tileLength;
    return TRUE;
}

// A skip may cross from the prefix into the tile. With 10 bytes left in the buffer and 25 to skip,
// the tile becomes the buffer and its first 15 bytes are passed over. A skip past the tile's end
// fails in fillSource, so the loop cannot go on for ever.
void skipSource(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr *manager = cinfo->src;
    if (count <= 0) return;
    size_t left = static_cast<size_t>(count);
    while (left > manager->bytes_in_buffer) {
        left -= manager->bytes_in_buffer;
        manager->bytes_in_buffer = 0;
        fillSource(cinfo);
    }
    manager->next_input_byte += left;
    manager->bytes_in_buffer -= left;
}

void endSource(j_decompress_ptr) {}

// The length counts its own two bytes but not the two of the marker, as JPEG defines it. It goes
// out high byte first.
void putMarker(TileSource *source, uint8_t marker, size_t length) {
    JOCTET *at = source->prefix + source->prefixLength;
    at[0] = 0xFF;
    at[1] = marker;
    at[2] = static_cast<JOCTET>(length >> 8);
    at[3] = static_cast<JOCTET>(length);
    source->prefixLength += 4;
}

void putByte(TileSource *source, uint32_t value) {
    source->prefix[source->prefixLength++] = static_cast<JOCTET>(value);
}

// SOI, the baseline frame and the scan's header, as the format implies them.
void writePrefix(TileSource *source, const JpegTileFormat *format) {
    // A colour frame is thus 8 + 9 = 17 bytes long by its length field and a grey one 11. The scan
    // headers come to 12 and 8.
    const uint32_t components = format->dataType == JPEG_TILE_COLOUR ? 3 : 1;
    const uint32_t size = static_cast<uint32_t>(format->tileSize);
    source->prefixLength = 0;
    source->prefix[source->prefixLength++] = 0xFF;
    source->prefix[source->prefixLength++] = 0xD8;  // start of image
    putMarker(source, 0xC0, 8 + 3 * components);
    putByte(source, 8);
    // Height, then width, each high byte first: 256 is written as 1, 0. Tiles are square, so both
    // are the same. This is the full tile size even where the image's edge crops the tile, because
    // the coded data covers the whole frame.
    putByte(source, size >> 8);
    putByte(source, size & 0xFF);
    putByte(source, size >> 8);
    putByte(source, size & 0xFF);
    putByte(source, components);
    for (uint32_t c = 0; c < components; ++c) {
        putByte(source, c);                 // component id
        // The high half is across and the low half down, so 0x21 gives the first component two
        // samples across for each one of the other two, and the same number down.
        putByte(source, c == 0 ? 0x21 : 0x11);  // sampling across, down
        putByte(source, c == 0 ? 0 : 1);    // quantisation table
    }
    putMarker(source, 0xDA, 6 + 2 * components);
    putByte(source, components);
    for (uint32_t c = 0; c < components; ++c) {
        putByte(source, c);
        // Table 0 of each kind for the first component and table 1 for the others, the slots
        // installTables fills.
        putByte(source, c == 0 ? 0x00 : 0x11);  // DC table, AC table
    }
    putByte(source, 0);   // spectral selection 0 to 63, no approximation
    putByte(source, 63);
    putByte(source, 0);
}

void installHuffman(j_decompress_ptr cinfo, JHUFF_TBL **slot, const HuffmanTable *table) {
    JHUFF_TBL *t = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
    size_t count = 0;
    // libjpeg numbers bits by code length from 1 and does not use entry 0, hence the shift by one
    // in the loop.
    t->bits[0] = 0;
    for (int i = 0; i < 16; ++i) {
        t->bits[i + 1] = table->counts[i];
        count += table->counts[i];
    }
    memset(t->huffval, 0, sizeof t->huffval);
    memcpy(t->huffval, table->values, count);
    *slot = t;
}

// The tables a stream would carry, set as libjpeg-turbo keeps tables of
// an earlier stream for an abbreviated one.
void installTables(j_decompress_ptr cinfo, const JpegTileFormat *format) {
    uint16_t luminance[DCTSIZE2], chrominance[DCTSIZE2];
    jpegTileQuantTables(format, luminance, chrominance);
    const uint16_t *tables[2] = {luminance, chrominance};
    for (int i = 0; i < 2; ++i) {
        JQUANT_TBL *q = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(cinfo));
        // quantval is in natural order as well, so the entries go over without a zigzag step.
        for (int k = 0; k < DCTSIZE2; ++k) q->quantval[k] = tables[i][k];
        cinfo->quant_tbl_ptrs[i] = q;
    }
    installHuffman(cinfo, &cinfo->dc_huff_tbl_ptrs[0], &DC_LUMINANCE);
    installHuffman(cinfo, &cinfo->ac_huff_tbl_ptrs[0], &AC_LUMINANCE);
    installHuffman(cinfo, &cinfo->dc_huff_tbl_ptrs[1], &DC_CHROMINANCE);
    installHuffman(cinfo, &cinfo->ac_huff_tbl_ptrs[1], &AC_CHROMINANCE);
}

struct TileTarget {
    int32_t width;
    int32_t height;
    uint8_t *out;
    size_t stride;
    size_t rowBytes;  // width * samples
};

// Reads every line of the frame: lines of the tile go to out (straight
// when the tile is the frame's width), the rest to a line of libjpeg-turbo's.
void readLines(j_decompress_ptr cinfo, const TileTarget *target) {
    const JDIMENSION lineBytes = cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
    // From the image pool, which libjpeg releases when the decode finishes or is destroyed, so a
    // jump out of the loop leaks nothing.
    JSAMPARRAY spare = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, lineBytes, 1);
    const bool straight = target->rowBytes == lineBytes;
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION y = cinfo->output_scanline;
        JSAMPROW line = straight && y < static_cast<JDIMENSION>(target->height) ? target->out + y * target->stride
                                                                                : spare[0];
        jpeg_read_scanlines(cinfo, &line, 1);
        if (line == spare[0] && y < static_cast<JDIMENSION>(target->height)) {
            memcpy(target->out + y * target->stride, spare[0], target->rowBytes);
        }
    }
}

// The one function that calls setjmp: plain data only (see above).
int32_t decodeWithLibjpeg(const JpegTileFormat *format, const uint8_t *bytes, size_t size, const TileTarget *target,
                          char *message, size_t capacity) {
    jpeg_decompress_struct cinfo;
    TileFailure failure;
    TileSource source;
    // jpeg_std_error fills in the whole manager, so the two handlers have to be replaced after it.
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failTile;
    failure.manager.emit_message = noteTileMessage;
    failure.message[0] = '\0';
    // Set before jpeg_create_decompress, which can itself report an error. On a failure, control
    // comes back here with a nonzero value, and the message is copied out before this frame and
    // its buffer are gone.
    if (setjmp(failure.back) != 0) {
        snprintf(message, capacity, "%s", failure.message);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    writePrefix(&source, format);
    source.tile = bytes;
    source.tileLength = size;
    source.tileGiven = 0;
    source.manager.next_input_byte = source.prefix;
    source.manager.bytes_in_buffer = source.prefixLength;
    source.manager.init_source = startSource;
    source.manager.fill_input_buffer = fillSource;
    source.manager.skip_input_data = skipSource;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = endSource;
    cinfo.src = &source.manager;
    installTables(&cinfo, format);
    jpeg_read_header(&cinfo, TRUE);
    const bool colour = format->dataType == JPEG_TILE_COLOUR;
    // jpeg_read_header sets both colour spaces to its own guess, and jpeg_start_decompress acts on
    // them, so they can only be set between the two. The tile's type decides, not the component
    // ids.
    cinfo.jpeg_color_space = colour ? JCS_YCbCr : JCS_GRAYSCALE;
    cinfo.out_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    readLines(&cinfo, target);
    // Reads on to the end-of-image marker, so a tile without one runs out of bytes in fillSource
    // and fails even though its lines are already in out.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

const char *kindOf(const JpegTileFormat *format) {
    return format->dataType == JPEG_TILE_COLOUR ? "colour" : "grey";
}

}  // namespace

void jpegTileQuantTables(const JpegTileFormat *format, uint16_t luminance[64], uint16_t chrominance[64]) {
    // Halved with the fraction dropped, which is what files of quality 30 were coded with.
    const uint16_t divisor = format->quality == JPEG_QUALITY_HALVED ? 2 : 1;
    for (int i = 0; i < DCTSIZE2; ++i) {
        luminance[i] = static_cast<uint16_t>(LUMINANCE_TABLE[i] / divisor);
        chrominance[i] = static_cast<uint16_t>(CHROMINANCE_TABLE[i] / divisor);
    }
}

// format is written only once every check has passed, so a failure leaves it as it was.
int32_t jpegTileFormatFromHeader(const uint8_t *header, size_t headerBytes, const uint8_t *directory,
                                 size_t directoryBytes, JpegTileFormat *format, IhlError *error) {
    if (header == nullptr || format == nullptr || headerBytes < PACKET_LENGTH_AT + 4) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "JPEG tiles: header of %zu bytes (%zu at least)", headerBytes,
                        PACKET_LENGTH_AT + 4);
    }
    if (directory == nullptr || directoryBytes < DIRECTORY_TILE_SIZE_AT + 4) {
        return failWith(error, IHL_BAD_TILES, 0, "JPEG tiles: tile directory of %zu bytes (%zu at least)",
                        directoryBytes, DIRECTORY_TILE_SIZE_AT + 4);
    }
    const uint32_t dataType = loadLe16(directory + DIRECTORY_DATA_TYPE_AT);
    if (dataType != JPEG_TILE_GREY && dataType != JPEG_TILE_COLOUR) {
        const char *name = dataTypeName(dataType);
        return failWith(error, IHL_UNSUPPORTED, 0, "JPEG tiles: tiles of data type %u (%s): only 30 and 31 are decoded",
                        dataType, name != nullptr ? name : "unknown");
    }
    const uint32_t tileSize = loadLe32(directory + DIRECTORY_TILE_SIZE_AT);
    if (tileSize == 0 || tileSize > JPEG_MAX_TILE_SIZE) {
        return failWith(error, IHL_BAD_TILES, 0, "JPEG tiles: tile size %u (1 to %d)", tileSize, JPEG_MAX_TILE_SIZE);
    }
    // The default for files without a quality packet, since findQualityPacket writes this only
    // when it returns 1.
    int32_t quality = JPEG_QUALITY_HALVED;
    const int32_t found = findQualityPacket(header, headerBytes, &quality, error);
    // Failure codes have to be negative here, because 0 and 1 both mean the search went well.
    if (found < 0) return found;
    format->dataType = static_cast<int32_t>(dataType);
    format->quality = quality;
    format->tileSize = static_cast<int32_t>(tileSize);
    format->samples = dataType == JPEG_TILE_COLOUR ? 3 : 1;
    clearError(error);
    return IHL_OK;
}

// out must have room for height lines of stride bytes, the last needing only width * samples. When
// the decode fails, some of these lines may already have been overwritten.
int32_t jpegDecodeTile(const JpegTileFormat *format, const uint8_t *bytes, size_t size, int32_t width,
                       int32_t height, uint8_t *out, size_t stride, IhlError *error) {
    // Null bytes pass when size is 0 and then fail as an empty tile. samples has to agree with
    // dataType because the row size is worked out from the one and libjpeg's output from the
    // other.
    if (format == nullptr || out == nullptr || (bytes == nullptr && size > 0) ||
        (format->dataType != JPEG_TILE_GREY && format->dataType != JPEG_TILE_COLOUR) || format->tileSize < 1 ||
        format->tileSize > JPEG_MAX_TILE_SIZE || format->samples != (format->dataType == JPEG_TILE_COLOUR ? 3 : 1)) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "JPEG tile: no tile format, bytes or output");
    }
    // A width beyond the frame would make readLines copy past the end of its spare line, and a
    // height beyond it would leave lines unwritten with no error.
    if (width < 1 || height < 1 || width > format->tileSize || height > format->tileSize) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "JPEG tile: %d x %d pixels asked of a %d x %d frame", width,
                        height, format->tileSize, format->tileSize);
    }
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(format->samples);
    if (stride < rowBytes) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "JPEG tile: stride %zu for rows of %zu bytes", stride, rowBytes);
    }
    const TileTarget target = {width, height, out, stride, rowBytes};
    char message[JMSG_LENGTH_MAX];
    if (!decodeWithLibjpeg(format, bytes, size, &target, message, sizeof message)) {
        return failWith(error, IHL_BAD_TILES, 0, "JPEG %s tile of %zu bytes (%d x %d frame): %s", kindOf(format), size,
                        format->tileSize, format->tileSize, message);
    }
    clearError(error);
    return IHL_OK;
}
