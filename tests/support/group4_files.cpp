#include "tests/support/group4_files.h"

#include <stdio.h>

#include "converter/codecs/codecs.h"
#include "platform/worker_pool.h"

namespace {

int collect(void *context, uint32_t, const uint8_t *data, size_t size) {
    Bytes *out = static_cast<Bytes *>(context);
    out->insert(out->end(), data, data + size);
    return 0;
}

}  // namespace

Bytes group4Stream(const std::vector<Bytes> &rows, int32_t width) {
    WorkerPool *pool = workerPoolCreate(2);
    G4Options options = {width, static_cast<int32_t>(rows.size()), 0, G4_CONTINUOUS};
    G4Encoder *encoder = nullptr;
    Bytes coded;
    // A failure leaves the stream short, which every test's decode then shows.
    bool ok = pool != nullptr && g4EncoderCreate(pool, &options, collect, &coded, &encoder) == CODEC_OK;
    for (size_t i = 0; ok && i < rows.size(); ++i) ok = g4EncoderPutRow(encoder, rows[i].data()) == CODEC_OK;
    if (ok && g4EncoderFinish(encoder) != CODEC_OK) coded.clear();
    if (encoder != nullptr) g4EncoderDestroy(encoder);
    if (pool != nullptr) workerPoolDestroy(pool);
    if (!ok) coded.clear();
    return coded;
}

Bytes bitsReversed(Bytes bytes) {
    reverseBitOrder(bytes.data(), bytes.size());
    return bytes;
}

Bytes group4File(const std::vector<Bytes> &rows, int32_t width, const Bytes &stream, size_t padding) {
    Bytes file = writeStripFile(std::vector<Bytes>(rows.size(), Bytes(rows[0].size(), 0)), width, false);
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
