// The converter's image readers (PBM, PGM, PPM, PAM, PNG, TIFF) over
// arbitrary bytes: the format found from the content as the converter
// finds it, every row read into a buffer of exactly a row's bytes, which
// AddressSanitizer watches. What a header claims must be weighed before it
// sizes anything: under a budget of a few megapixels, an allocation past
// the fuzzer's malloc limit is a fault. The input's length chooses the
// page asked for and whether TIFF strips are read ahead on workers.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/image_format.h"
#include "platform/worker_pool.h"

namespace {

// Small enough that an image read whole stays far below the malloc limit.
constexpr int64_t FUZZ_MAX_PIXELS = 1 << 22;
// Rows past these are not asked for: enough to reach every reader's
// later rows, short enough to keep each run brief.
constexpr int32_t FUZZ_MOST_ROWS = 1 << 12;

// A stream over the bytes in a file of memory: the readers take a
// descriptor's size and duplicate it, as the converter gives them files.
FILE *streamOver(const uint8_t *data, size_t size) {
    const int fd = memfd_create("input", 0);
    if (fd < 0) return nullptr;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    FILE *file = done == size && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static WorkerPool *const pool = workerPoolCreate(2);
    const ImageFormat *format = formatForContent(data, size);
    if (format == nullptr) return 0;
    FILE *file = streamOver(data, size);
    if (file == nullptr) return 0;
    ImageReader reader;
    std::string error;
    const int32_t page = static_cast<int32_t>(size % 3);  // none named, the first, the second
    WorkerPool *ahead = size % 2 == 0 ? pool : nullptr;
    if (!openImageReader(format, file, 128, &reader, &error, ahead, FUZZ_MAX_PIXELS, page)) {
        if (error.empty()) abort();  // a refusal says why
        return 0;
    }
    if (reader.width < 1 || reader.height < 1 || reader.pageCount < 1) abort();
    const size_t rowBytes = rowBytesFor(reader.width);
    std::vector<uint8_t> row(rowBytes);
    const int32_t rows = reader.height < FUZZ_MOST_ROWS ? reader.height : FUZZ_MOST_ROWS;
    for (int32_t y = 0; y < rows; ++y) {
        if (!format->readRow(&reader, row.data(), &error)) {
            if (error.empty()) abort();
            break;
        }
    }
    closeImageReader(&reader);
    return 0;
}
