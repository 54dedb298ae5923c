// Netpbm headers and rasters of arbitrary text: the first byte chooses the
// kind (P1 to P7), the rest follows its magic number, read through the PBM
// or the PGM, PPM and PAM reader. A header that opens must claim no row
// longer than the file (each pixel takes a character or a byte at least),
// and every row is read into a buffer of exactly a row's bytes.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/image_format.h"

namespace {

constexpr int32_t FUZZ_MOST_ROWS = 1 << 12;

FILE *streamOver(const std::string &bytes) {
    const int fd = memfd_create("input", 0);
    if (fd < 0) return nullptr;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    FILE *file = written && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char kind = static_cast<char>('1' + data[0] % 7);
    const std::string bytes = std::string("P") + kind + std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool bilevel = kind == '1' || kind == '4';
    const ImageFormat *format = bilevel ? &PBM_FORMAT : &PNM_FORMAT;
    FILE *file = streamOver(bytes);
    if (file == nullptr) return 0;
    ImageReader reader;
    std::string error;
    if (!openImageReader(format, file, 128, &reader, &error, nullptr, 1 << 22, 0)) {
        if (error.empty()) abort();
        return 0;
    }
    // The least a row can take: a binary PBM row its bytes, any other row a
    // byte or a character a pixel.
    const uint64_t leastRowBytes = kind == '4' ? rowBytesFor(reader.width) : static_cast<uint64_t>(reader.width);
    if (reader.width < 1 || reader.height < 1 || leastRowBytes > bytes.size()) abort();
    std::vector<uint8_t> row(rowBytesFor(reader.width));
    const int32_t rows = reader.height < FUZZ_MOST_ROWS ? reader.height : FUZZ_MOST_ROWS;
    for (int32_t y = 0; y < rows; ++y) {
        if (!format->readRow(&reader, row.data(), &error)) break;
    }
    closeImageReader(&reader);
    return 0;
}
