/*
 * Makes Group 4 test files and takes other programs' output apart again. Rows go through the
 * converter's encoder into one stream, which is bit-reversed and put behind a strip header. For
 * the way back, a PDF yields either its raw coded stream or, through pdfimages and a PBM file, its
 * decoded rows, which differences() can compare with the expected ones.
 */
#include "tests/support/group4_files.h"

#include <stdio.h>
#include <stdlib.h>

#include "converter/codecs/codecs.h"
#include "platform/worker_pool.h"

namespace {

// The context is the Bytes given to g4EncoderCreate; pieces are appended in the order they arrive.
int collect(void *context, uint32_t, const uint8_t *data, size_t size) {
    Bytes *out = static_cast<Bytes *>(context);
    out->insert(out->end(), data, data + size);
    return 0;
}

}  // namespace

// All or nothing: a failure at any step, finishing included, gives an empty stream and not a
// partial one.
Bytes group4Stream(const std::vector<Bytes> &rows, int32_t width) {
    WorkerPool *pool = workerPoolCreate(2);
    G4Options options = {width, static_cast<int32_t>(rows.size()), 0, G4_CONTINUOUS};
    G4Encoder *encoder = nullptr;
    Bytes coded;
    // A failure leaves the stream short, which every test's decode then shows.
    bool ok = pool != nullptr && g4EncoderCreate(pool, &options, collect, &coded, &encoder) == CODEC_OK;
    for (size_t i = 0; ok && i < rows.size(); ++i) ok = g4EncoderPutRow(encoder, rows[i].data()) == CODEC_OK;
    if (ok && g4EncoderFinish(encoder) != CODEC_OK) coded.clear();
    // The encoder was created on the pool, so it goes first.
    if (encoder != nullptr) g4EncoderDestroy(encoder);
    if (pool != nullptr) workerPoolDestroy(pool);
    if (!ok) coded.clear();
    return coded;
}

// Taken by value, so the caller's stream keeps its own bit order.
Bytes bitsReversed(Bytes bytes) {
    reverseBitOrder(bytes.data(), bytes.size());
    return bytes;
}

Bytes group4File(const std::vector<Bytes> &rows, int32_t width, const Bytes &stream, size_t padding) {
    // Blank rows serve only to get a header with the right dimensions; rows must not be empty, as
    // rows[0] gives the row size.
    Bytes file = writeStripFile(std::vector<Bytes>(rows.size(), Bytes(rows[0].size(), 0)), width, false);
    // Cuts the blank image data off, so that the coded stream starts at byte 1024.
    file.resize(1024);
    file[4] = 24;
    file[5] = 0;
    const Bytes stored = bitsReversed(stream);
    file.insert(file.end(), stored.begin(), stored.end());
    file.insert(file.end(), padding, 0);
    return file;
}

bool writeWholeFile(const std::string &path, const Bytes &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors in flushing buffered bytes.
    return fclose(f) == 0 && written;
}

Bytes readWholeFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    Bytes bytes;
    if (f == nullptr) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

std::string differences(const std::vector<Bytes> &got, const std::vector<Bytes> &expected) {
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " rows, " + std::to_string(expected.size()) + " expected";
    size_t count = 0, first = 0;
    // Walking backwards leaves the lowest differing index in first: if rows 3 and 7 differ, the
    // text is "2 rows differ, the first row 3", counted from 0.
    for (size_t y = got.size(); y-- > 0;) {
        if (got[y] != expected[y]) {
            ++count;
            first = y;
        }
    }
    return count == 0 ? "" : std::to_string(count) + " rows differ, the first row " + std::to_string(first);
}

std::vector<Bytes> pbmRows(const Bytes &pbm, int32_t width, int32_t height) {
    size_t at = 0;  // past "P4\nW H\n"
    for (int lines = 0; lines < 2 && at < pbm.size(); ++at) {
        if (pbm[at] == '\n') ++lines;
    }
    std::vector<Bytes> rows;
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    // A PBM cut short gives fewer rows, which differences() reports as a wrong count.
    for (int32_t y = 0; y < height && at + rowBytes <= pbm.size(); ++y, at += rowBytes) {
        Bytes row(pbm.begin() + static_cast<long>(at), pbm.begin() + static_cast<long>(at + rowBytes));
        // For width 100 the last byte holds 4 pixels, and the mask 0xff << 4, cut to a byte, is
        // 0xf0.
        if (width % 8 != 0) row.back() &= static_cast<uint8_t>(0xff << (8 - width % 8));
        rows.push_back(row);
    }
    return rows;
}

Bytes pdfImageStream(const Bytes &pdf) {
    const std::string text(pdf.begin(), pdf.end());
    const size_t filter = text.find("/CCITTFaxDecode");
    // Searching on from the filter name skips the streams of earlier objects. A failed find passes
    // npos on, and the next find then fails too, so one check afterwards is enough.
    const size_t start = text.find("stream\n", filter);
    const size_t end = text.find("\nendstream", start);
    if (filter == std::string::npos || start == std::string::npos || end == std::string::npos) return Bytes();
    return Bytes(pdf.begin() + static_cast<long>(start + 7), pdf.begin() + static_cast<long>(end));
}

bool popplerInstalled() { return system("command -v pdfimages >/dev/null && command -v pdftoppm >/dev/null") == 0; }

std::vector<Bytes> pdfImageRows(const std::string &path, int32_t width, int32_t height) {
    const std::string command = "pdfimages '" + path + "' '" + path + ".image'";
    if (system(command.c_str()) != 0) return std::vector<Bytes>();
    // pdfimages adds "-000.pbm" to the root name it is given, so the image lands beside the PDF,
    // whose directory must be writable.
    return pbmRows(readWholeFile(path + ".image-000.pbm"), width, height);
}
