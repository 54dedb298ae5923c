#include "converter/input_file.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "format/raster_format.h"

namespace {

uint16_t headWord(const InputFile *input, size_t offset) {
    return static_cast<uint16_t>(input->head[offset] | (input->head[offset + 1] << 8));
}

// Data types of the Intergraph raster family, by their code.
const char *intergraphDataTypeName(uint16_t code) {
    switch (code) {
    case 1: return "packed bitonal";
    case 2: return "byte integer";
    case 3: return "word integer";
    case 4: return "double-word integer";
    case 5: return "32-bit real";
    case 6: return "64-bit real";
    case 9: return "run-length bitonal";
    case 10: return "run-length greyscale";
    case 11: return "run-length colour";
    case 24: return "CCITT Group 4";
    case 27: return "adaptive RGB";
    case 28: return "uncompressed 24-bit";
    case 29: return "adaptive greyscale";
    case 30: return "JPEG greyscale";
    case 31: return "JPEG RGB";
    case 32: return "JPEG CMYK";
    case 65: return "tiled";
    default: return nullptr;
    }
}

bool startsWith(const InputFile *input, const char *text) {
    const size_t n = strlen(text);
    return input->headBytes >= n && memcmp(input->head, text, n) == 0;
}

// Other well-known kinds, named so that a refusal says what the file is.
const char *otherKindName(const InputFile *input) {
    const uint8_t *h = input->head;
    const size_t n = input->headBytes;
    if (startsWith(input, "GIF87a") || startsWith(input, "GIF89a")) return "a GIF image";
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return "a JPEG image";
    if (startsWith(input, "BM")) return "a BMP image";
    if (n >= 12 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WEBP", 4) == 0) return "a WebP image";
    if (startsWith(input, "%PDF-")) return "a PDF document";
    if (n >= 3 && h[0] == 'P' && (h[1] == '2' || h[1] == '5') && isspace(h[2])) return "a PGM image";
    if (n >= 3 && h[0] == 'P' && (h[1] == '3' || h[1] == '6') && isspace(h[2])) return "a PPM image";
    if (n >= 3 && h[0] == 'P' && h[1] == '7' && isspace(h[2])) return "a PAM image";
    if (n >= 2 && h[0] == 0x1F && h[1] == 0x8B) return "a gzip-compressed file";
    if (startsWith(input, "PK\x03\x04")) return "a ZIP archive";
    return nullptr;
}

std::string leadingBytes(const InputFile *input) {
    std::string text;
    const size_t n = input->headBytes < 8 ? input->headBytes : 8;
    for (size_t i = 0; i < n; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", input->head[i]);
        text += hex;
    }
    return text;
}

void recognise(InputFile *input) {
    if (input->headBytes >= 2 && headWord(input, 0) == HEADER_TYPE_CODE) {
        if (input->headBytes < 6) {
            input->kind = InputKind::IntergraphType9;  // too short to say more: refused as cut off
            input->found = "an Intergraph raster";
            return;
        }
        const uint16_t dataType = headWord(input, 4);
        input->kind = dataType == DATA_TYPE_RLE_BINARY ? InputKind::IntergraphType9 : InputKind::OtherIntergraph;
        const char *name = intergraphDataTypeName(dataType);
        input->found = "an Intergraph raster of data type " + std::to_string(dataType) +
                       (name != nullptr ? std::string(" (") + name + ")" : std::string());
        return;
    }
    input->imageFormat = formatForContent(input->head, input->headBytes);
    if (input->imageFormat != nullptr) {
        input->kind = InputKind::Image;
        input->found = std::string("a ") + input->imageFormat->name + " image";
        return;
    }
    input->kind = InputKind::Other;
    const char *name = otherKindName(input);
    input->found = name != nullptr ? name : "a file of unknown kind (it starts with bytes " + leadingBytes(input) + ")";
}

}  // namespace

bool openInputFile(const std::string &path, InputFile *input, std::string *error) {
    input->file = nullptr;
    input->size = 0;
    input->headBytes = 0;
    input->kind = InputKind::Other;
    input->imageFormat = nullptr;
    input->found.clear();
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = "is a folder";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = "is not a regular file";
        return false;
    }
    input->file = fopen(path.c_str(), "rb");
    if (input->file == nullptr) {
        *error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    // The size of what was opened, not of what the name meant a moment ago.
    if (fstat(fileno(input->file), &status) != 0 || status.st_size == 0) {
        *error = status.st_size == 0 ? "is empty" : std::string("cannot read: ") + strerror(errno);
        closeInputFile(input);
        return false;
    }
    input->size = status.st_size;
    input->headBytes = fread(input->head, 1, sizeof input->head, input->file);
    if (ferror(input->file) || fseek(input->file, 0, SEEK_SET) != 0) {
        *error = std::string("cannot read: ") + strerror(errno);
        closeInputFile(input);
        return false;
    }
    recognise(input);
    return true;
}

void closeInputFile(InputFile *input) {
    if (input->file != nullptr) fclose(input->file);
    input->file = nullptr;
}

uint32_t intergraphHeaderLength(const InputFile *input) {
    return input->headBytes >= 4 ? headWord(input, 2) * 2u + 4u : 0;
}

int64_t mostRowsFileCanHold(const InputFile *input) {
    const int64_t runData = input->size - static_cast<int64_t>(intergraphHeaderLength(input));
    if (runData <= 0) return 0;
    const bool lineHeaders = input->headBytes > 195 && input->head[195] == 1;
    return runData / (lineHeaders ? 2 * (1 + LINE_HEADER_WORDS) : 2);
}

double intergraphDpi(const InputFile *input) {
    if (input->headBytes < 194) return 0.0;
    // Bytes 192 and 193: a negative value is dots per inch; positive
    // values are not a resolution in dpi and count as none.
    const int16_t resolution = static_cast<int16_t>(headWord(input, 192));
    return resolution < 0 ? -static_cast<double>(resolution) : 0.0;
}

std::string decodeRefusal(const InputFile *input) {
    switch (input->kind) {
    case InputKind::IntergraphType9:
        if (input->headBytes < INPUT_HEAD_SIZE || input->size < static_cast<int64_t>(intergraphHeaderLength(input))) {
            return "ends inside its header (" + std::to_string(input->size) + " bytes)";
        }
        return "";
    case InputKind::OtherIntergraph:
        return input->found + "; only type 9, run-length bitonal, is supported";
    case InputKind::Image:
        return input->found + ", not an Intergraph raster (encode converts it)";
    case InputKind::Other:
        break;
    }
    return input->found + ", not an Intergraph raster";
}

std::string encodeRefusal(const InputFile *input) {
    switch (input->kind) {
    case InputKind::Image:
        return "";
    case InputKind::IntergraphType9:
    case InputKind::OtherIntergraph:
        return input->found + "; encode reads PNG, TIFF and PBM (decode converts Intergraph rasters)";
    case InputKind::Other:
        break;
    }
    return input->found + "; encode reads PNG, TIFF and PBM";
}
