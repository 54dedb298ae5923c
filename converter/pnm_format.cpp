// PGM, PPM and PAM: netpbm's grey, colour and arbitrary-tuple images,
// binary (P5, P6, P7) and plain (P2, P3), any maxval up to 65535. Read,
// their samples are scaled to 8 bits and reduced by luminance, as grey and
// colour PNGs are. Written: binary P5 of 8- or 16-bit grey, P6 of 8-bit
// colour, a palette's values given as their colours, samples of two bytes
// big-endian, as netpbm has them; bitonal images as P4, as PBM has them.
// (PBM, netpbm's bilevel format, is pbm_format.cpp's.)
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <vector>

#include "converter/image_format.h"
#include "converter/netpbm_text.h"

namespace {

const int32_t MAX_MAXVAL = 65535;

struct PnmReadState {
    bool plain;
    int32_t depth;   // samples per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
    int32_t maxval;
    std::vector<uint8_t> samples;  // one binary row
};

bool recognisePnm(const uint8_t *bytes, size_t count) {
    if (count < 3 || bytes[0] != 'P' || !isspace(bytes[2])) return false;
    return bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6' || bytes[1] == '7';
}

// One line of a PAM header, without its newline; false at the end of file.
bool readHeaderLine(FILE *file, std::string *line) {
    line->clear();
    for (int c; (c = fgetc(file)) != EOF;) {
        if (c == '\n') return true;
        if (line->size() < 256) line->push_back(static_cast<char>(c));
    }
    return !line->empty();
}

// PAM's header: WIDTH, HEIGHT, DEPTH, MAXVAL and TUPLTYPE lines up to
// ENDHDR. The tuple type is not needed: the depth says how to read a pixel.
bool readPamHeader(ImageReader *reader, PnmReadState *state) {
    std::string line;
    int32_t found = 0;
    while (readHeaderLine(reader->file, &line)) {
        if (line.empty() || line[0] == '#') continue;
        char key[16];
        long long value = 0;
        if (line == "ENDHDR") return found == 15;
        if (sscanf(line.c_str(), "%15s %lld", key, &value) != 2 || value < 1 || value > INT32_MAX) continue;
        const int32_t number = static_cast<int32_t>(value);
        if (strcmp(key, "WIDTH") == 0) reader->width = number, found |= 1;
        if (strcmp(key, "HEIGHT") == 0) reader->height = number, found |= 2;
        if (strcmp(key, "DEPTH") == 0) state->depth = number, found |= 4;
        if (strcmp(key, "MAXVAL") == 0) state->maxval = number, found |= 8;
    }
    return false;
}

bool readPnmHeader(ImageReader *reader, PnmReadState *state, char kind) {
    if (kind == '7') return readPamHeader(reader, state);
    state->plain = kind == '2' || kind == '3';
    state->depth = kind == '3' || kind == '6' ? 3 : 1;
    return netpbmReadNumber(reader->file, INT32_MAX, &reader->width) && netpbmReadNumber(reader->file, INT32_MAX, &reader->height) &&
           netpbmReadNumber(reader->file, INT32_MAX, &state->maxval);
}

bool openPnmReader(ImageReader *reader, std::string *error) {
    char magic[2];
    if (fread(magic, 1, 2, reader->file) != 2 || magic[0] != 'P' || !recognisePnm(
            reinterpret_cast<const uint8_t *>((std::string(magic, 2) + " ").c_str()), 3)) {
        *error = "not a " + formatName(reader->format) + " file";
        return false;
    }
    PnmReadState *state = new PnmReadState();
    reader->state = state;
    if (!readPnmHeader(reader, state, magic[1]) || reader->width < 1 || reader->height < 1) {
        *error = formatName(reader->format) + " header is damaged or ends early";
        return false;
    }
    if (state->maxval < 1 || state->maxval > MAX_MAXVAL || state->depth < 1 || state->depth > 4) {
        *error = formatName(reader->format) + " of maxval " + std::to_string(state->maxval) + " and depth " +
                 std::to_string(state->depth) + "; maxval 1 to 65535 and depth 1 to 4 are read";
        return false;
    }
    // Every sample takes a byte at least, plain or binary: a row cannot be
    // longer than the file, so its buffer is bounded by what is there.
    const int64_t rowSamples = static_cast<int64_t>(reader->width) * state->depth;
    *error = netpbmRowRefusal(reader->file, rowSamples, "samples");
    if (!error->empty()) return false;
    const size_t sampleBytes = state->maxval > 255 ? 2 : 1;
    if (!state->plain) state->samples.resize(static_cast<size_t>(rowSamples) * sampleBytes);
    return true;
}

// Sample i of the row, scaled to 0..255. 16-bit samples keep their high
// byte, as a 16-bit PNG's do, so that the same image thresholds alike from
// either.
int sampleAt(const PnmReadState *state, const uint32_t *values, size_t i) {
    if (state->maxval == MAX_MAXVAL) return static_cast<int>(values[i] >> 8);
    return static_cast<int>((static_cast<uint64_t>(values[i]) * 255 + state->maxval / 2) / state->maxval);
}

bool readRowValues(ImageReader *reader, PnmReadState *state, std::vector<uint32_t> *values, std::string *error) {
    const size_t count = static_cast<size_t>(reader->width) * state->depth;
    values->resize(count);
    if (state->plain) {
        for (size_t i = 0; i < count; ++i) {
            int32_t value = 0;
            if (!netpbmReadNumber(reader->file, MAX_MAXVAL, &value) || value > state->maxval) {
                *error = "bad or missing sample in plain PGM or PPM, or one above the maxval";
                return false;
            }
            (*values)[i] = static_cast<uint32_t>(value);
        }
        return true;
    }
    if (fread(state->samples.data(), 1, state->samples.size(), reader->file) != state->samples.size()) {
        *error = formatName(reader->format) + " raster ends early";
        return false;
    }
    const bool wide = state->maxval > 255;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = state->samples.data() + (wide ? 2 * i : i);
        (*values)[i] = wide ? (static_cast<uint32_t>(p[0]) << 8) | p[1] : p[0];  // most significant byte first
        // A sample past the maxval has no meaning the header gives it (and
        // scaled by it would pass 8 bits): refused, as a plain one is.
        if ((*values)[i] > static_cast<uint32_t>(state->maxval)) {
            *error = formatName(reader->format) + " sample " + std::to_string((*values)[i]) +
                     " is above the maxval " + std::to_string(state->maxval);
            return false;
        }
    }
    return true;
}

bool readPnmRow(ImageReader *reader, uint8_t *bits, std::string *error) {
    PnmReadState *state = static_cast<PnmReadState *>(reader->state);
    std::vector<uint32_t> values;
    if (!readRowValues(reader, state, &values, error)) return false;
    memset(bits, 0, rowBytesFor(reader->width));
    const size_t depth = static_cast<size_t>(state->depth);
    for (int32_t x = 0; x < reader->width; ++x) {
        const size_t i = static_cast<size_t>(x) * depth;
        const bool colour = depth >= 3, alpha = depth == 2 || depth == 4;
        const int r = sampleAt(state, values.data(), i);
        const int g = colour ? sampleAt(state, values.data(), i + 1) : r;
        const int b = colour ? sampleAt(state, values.data(), i + 2) : r;
        const int a = alpha ? sampleAt(state, values.data(), i + depth - 1) : 255;
        if (luminance(r, g, b, a) < reader->threshold) setPixel(bits, x);
    }
    return true;
}

void closePnmReader(ImageReader *reader) { delete static_cast<PnmReadState *>(reader->state); }

// ---- Writing ----


struct NetpbmWriteState {
    FILE *file = nullptr;
    std::vector<char> buffer;  // the stream's, freed once it is closed
    std::vector<uint8_t> row;  // the row as the file holds it
    bool ok = false;
};

// PGM holds unsigned grey of 8 or 16 bits, PPM 8-bit colour and palettes,
// PBM bitonal images.
bool pnmHolds(const PixelLayout &layout) {
    if (isBitonal(layout) || isEightBitPicture(layout)) return true;
    return layout.colour == IHL_COLOUR_GREY && layout.samplesPerPixel == 1 && hasUnsignedSamples(layout, 16);
}

// A header's magic number and largest sample value.
bool openNetpbmWriter(ImageWriter *writer, const char *magic, std::string *error) {
    FILE *file = streamOnDuplicate(writer->fd);
    if (file == nullptr) {
        *error = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    NetpbmWriteState *state = new NetpbmWriteState;
    writer->state = state;
    state->file = file;
    // Large writes, as PBM's, for the same reason: few system calls a sheet.
    state->buffer.resize(256 * 1024);
    setvbuf(file, state->buffer.data(), _IOFBF, state->buffer.size());
    if (isBitonal(writer->layout)) {
        state->row.resize(rowBytesFor(writer->width));
        state->ok = fprintf(file, "%s\n%d %d\n", magic, writer->width, writer->height) > 0;
        return true;
    }
    const int maxValue = writer->layout.bitsPerSample == 16 ? 65535 : 255;
    const int32_t samples = isPalette(writer->layout) ? 3 : writer->layout.samplesPerPixel;
    state->row.resize(static_cast<size_t>(writer->width) * samples * (writer->layout.bitsPerSample / 8));
    state->ok = fprintf(file, "%s\n%d %d\n%d\n", magic, writer->width, writer->height, maxValue) > 0;
    return true;
}

// Grey as PGM, colour (a palette's values as their colours) as PPM,
// bitonal as PBM.
bool openPnmWriter(ImageWriter *writer, std::string *error) {
    const int32_t colour = writer->layout.colour;
    return openNetpbmWriter(writer, colour == IHL_COLOUR_GREY ? "P5" : colour == IHL_COLOUR_BITONAL ? "P4" : "P6",
                            error);
}

// The row as the file holds it: big-endian, colours for a palette's values.
const uint8_t *fileRow(const ImageWriter *writer, const uint8_t *samples, NetpbmWriteState *state) {
    const PixelLayout &layout = writer->layout;
    uint8_t *out = state->row.data();
    const size_t width = static_cast<size_t>(writer->width);
    if (isPalette(layout)) {
        for (size_t x = 0; x < width; ++x) memcpy(out + 3 * x, layout.colourTable[samples[x]], 3);
        return out;
    }
    if (layout.bitsPerSample != 16) return samples;
    for (size_t x = 0; x < width; ++x) {
        uint16_t value;
        memcpy(&value, samples + 2 * x, 2);
        out[2 * x] = static_cast<uint8_t>(value >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(value & 0xff);
    }
    return out;
}

bool writeNetpbmRow(ImageWriter *writer, const uint8_t *samples, std::string *error) {
    NetpbmWriteState *state = static_cast<NetpbmWriteState *>(writer->state);
    const uint8_t *row = fileRow(writer, samples, state);
    state->ok = state->ok && fwrite(row, 1, state->row.size(), state->file) == state->row.size();
    if (!state->ok) *error = std::string("cannot write: ") + strerror(errno);
    return state->ok;
}

bool finishNetpbmWriter(ImageWriter *writer, std::string *error) {
    NetpbmWriteState *state = static_cast<NetpbmWriteState *>(writer->state);
    const bool closed = fclose(state->file) == 0;
    state->file = nullptr;
    if (state->ok && closed) return true;
    *error = std::string("cannot write: ") + strerror(errno);
    return false;
}

void closeNetpbmWriter(ImageWriter *writer) {
    NetpbmWriteState *state = static_cast<NetpbmWriteState *>(writer->state);
    if (state == nullptr) return;
    if (state->file != nullptr) fclose(state->file);
    delete state;
}

}  // namespace

const char *const PNM_NAMES[] = {"PGM", "PPM", "PAM", nullptr};
const char *const PNM_ALIASES[] = {"pgm", "ppm", "pam", nullptr};

// No place for georeferencing: a world file beside what it writes.
const ImageFormat PNM_FORMAT = {
    PNM_NAMES, "pnm", PNM_ALIASES, false, true,
    recognisePnm, openPnmReader, readPnmRow, closePnmReader,
    openPnmWriter, writeNetpbmRow, finishNetpbmWriter, closeNetpbmWriter,
    nullptr, nullptr,  // one image per file
    nullptr, pnmHolds,
};
