// Helpers shared by the unit tests: files built from run words, a host that
// records the rows it is given, and a host for saves.
#ifndef INGRRLE_TESTS_FIXTURES_H
#define INGRRLE_TESTS_FIXTURES_H

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "module/interface/ingrrle.h"
#include "tests/support/random_rows.h"
#include "tests/support/test_kernel.h"

using Words = std::vector<uint16_t>;

Bytes wordBytes(const Words &words);
// A header of wordsToFollow * 2 + 4 bytes (a valid one unless patched), then the words.
Bytes makeFile(const Words &runs, uint32_t width, uint32_t height, uint8_t scannable = 0,
               uint16_t wordsToFollow = 510);
// The first HEADER_READ_SIZE bytes of a made file, for decoder tests.
Bytes headerOf(const Bytes &file);

// Probes a test-kernel file through a handle opened and closed as a host
// does; `info` is written only where the probe writes it.
int32_t probeTestFile(const char *name, FileInfo *info);

// A host bitmap with the host's recording state behind it: the module hands
// the bitmap pointer to every RowCallback.
struct RowRecorder {
    HostBitmap bitmap;
    std::vector<Bytes> rows;
    std::vector<int32_t> flags;
    std::vector<int32_t> indices;
    std::vector<uint32_t> dataSeen, paramSeen;
    std::vector<int32_t> countSeen;
    std::map<int32_t, int32_t> answerAt;  // row index -> result to return
};

void prepareRecorder(RowRecorder *recorder, int32_t width, int32_t height, uint32_t bytesPerLine);
LoadRequest loadRequestFor(RowRecorder *recorder, const char *fileName);
int32_t FLT_CALL recordRow(uint32_t data, HostBitmap *bitmap, uint8_t *row, int32_t flags,
                           int32_t rowIndex, int32_t rowCount, uint32_t param);

// Rows as the reader should produce them from bit strings like "0110".
Bytes rowFromBits(const std::string &bits, uint32_t bytesPerLine);

// A host for saves: source bitmap first, so callbacks can find the rest.
struct SaveHost {
    HostBitmap source;
    HostBitmap converted;
    std::vector<Bytes> rows;       // row bits to hand out, (width + 7) / 8 bytes or more each
    Bytes rowBuffer;
    uint8_t colourRecord[12];
    int32_t beginAnswer = 1;
    std::map<int32_t, int32_t> getRowAnswerAt;  // row index -> result
    int32_t getRowAnswer = 1;
    uint32_t *slotSeen = nullptr;
    std::vector<uint32_t> slotValuesSeen;
    int endCalls = 0;
    bool changeSlotEachRow = false;
};

void prepareSaveHost(SaveHost *host, int32_t width, int32_t height, uint8_t colour);
SaveRequest saveRequestFor(SaveHost *host, const char *fileName);

#endif
