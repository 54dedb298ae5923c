/*
 * Builds raster files in memory and plays the host on both sides of the module: receiving rows on
 * a load and supplying them on a save. The prepare functions set up a recorder or save host, and
 * the request functions wire it to the callbacks here. Each callback gets back to its state by
 * casting the bitmap pointer, so the bitmap must stay the first member of RowRecorder and
 * SaveHost. Callbacks log through logEvent into the test kernel's log, which puts them in one
 * sequence with the kernel calls. Requests only point at the recorder, host and file name, which
 * must outlive them.
 */
#include "tests/support/fixtures.h"

#include "module/format/raster_format.h"

// Writes each word low byte first, whatever the machine's own order: 0x0102 becomes 02 01.
Bytes wordBytes(const Words &words) {
    Bytes bytes(words.size() * 2);
    for (size_t i = 0; i < words.size(); ++i) storeLe16(&bytes[2 * i], words[i]);
    return bytes;
}

Bytes makeFile(const Words &runs, uint32_t width, uint32_t height, uint8_t scannable,
               uint16_t wordsToFollow) {
    // The default of 510 words gives 510 * 2 + 4 = 1024 bytes. wordsToFollow must be at least 96,
    // as byte 195 is written below and 96 * 2 + 4 = 196.
    Bytes file(static_cast<size_t>(wordsToFollow) * 2 + 4, 0);
    Bytes block(WRITTEN_HEADER_SIZE);
    buildHeader(block.data(), width, height);
    // The smaller size wins: a short header cuts the block off, a long one keeps zeros after it.
    memcpy(file.data(), block.data(), std::min<size_t>(file.size(), HEADER_BLOCK_SIZE));
    // Has to follow the copy, which would otherwise put buildHeader's own count back.
    storeLe16(&file[2], wordsToFollow);
    file[195] = scannable;
    Bytes data = wordBytes(runs);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A file shorter than the header is padded with zeros, so decoders can read the full size.
Bytes headerOf(const Bytes &file) {
    Bytes header(HEADER_READ_SIZE, 0);
    memcpy(header.data(), file.data(), std::min<size_t>(file.size(), HEADER_READ_SIZE));
    return header;
}

// A failed open is not caught here: fltInfo then gets handle -1, and the close is logged with -1
// too.
int32_t probeTestFile(const char *name, FileInfo *info) {
    const int32_t handle = hostOpen(name, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.fileInfo = info;
    const int32_t result = fltInfo(&request);
    hostClose(handle);
    return result;
}

void prepareRecorder(RowRecorder *recorder, int32_t width, int32_t height, uint32_t bytesPerLine) {
    // A non-zero fill makes the fields left unset stand out if the module reads them. Only the
    // bitmap is prepared; recorded rows and answerAt stay as they were.
    memset(&recorder->bitmap, 0x5C, sizeof recorder->bitmap);
    recorder->bitmap.width = width;
    recorder->bitmap.height = height;
    recorder->bitmap.bytesPerLine = bytesPerLine;
}

LoadRequest loadRequestFor(RowRecorder *recorder, const char *fileName) {
    LoadRequest request;
    memset(&request, 0x3E, sizeof request);
    request.fileName = fileName;
    request.bitmap = &recorder->bitmap;
    request.rowCallback = recordRow;
    // The two callback values differ so that a swap shows up in paramSeen and dataSeen.
    request.callbackParam = 0xC0FFEE01u;
    request.callbackData = 0xDA7A0002u;
    return request;
}

int32_t FLT_CALL recordRow(uint32_t data, HostBitmap *bitmap, uint8_t *row, int32_t flags,
                           int32_t rowIndex, int32_t rowCount, uint32_t param) {
    RowRecorder *recorder = reinterpret_cast<RowRecorder *>(bitmap);
    // Copies bytesPerLine bytes, so the row must have at least that many. The copy is made before
    // the answer is chosen, so a row that gets a failing answer is recorded too.
    recorder->rows.emplace_back(row, row + bitmap->bytesPerLine);
    recorder->flags.push_back(flags);
    recorder->indices.push_back(rowIndex);
    recorder->dataSeen.push_back(data);
    recorder->paramSeen.push_back(param);
    recorder->countSeen.push_back(rowCount);
    auto it = recorder->answerAt.find(rowIndex);
    const int32_t answer = it == recorder->answerAt.end() ? FLT_OK : it->second;
    logEvent("RowCallback", {rowIndex, flags}, answer);
    return answer;
}

Bytes rowFromBits(const std::string &bits, uint32_t bytesPerLine) {
    Bytes row(bytesPerLine, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        // Pixel 0 is the top bit: "0110" gives 0x60. The string may hold at most 8 * bytesPerLine
        // characters, or the write leaves the row.
        if (bits[i] == '1') row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return row;
}

namespace {

SaveHost *hostOf(HostBitmap *bitmap) { return reinterpret_cast<SaveHost *>(bitmap); }

int32_t FLT_CALL testBegin(HostBitmap *bitmap, HostBitmap **convertedBitmap, int32_t bitsPerPixel,
                           uint32_t *slot, uint8_t **convertedRow, int32_t one, uint32_t arg1,
                           uint32_t arg2, uint8_t **colourRecord) {
    SaveHost *host = hostOf(bitmap);
    // Keeps the slot's address for testEnd to compare and for testGetRow to write through. The
    // outputs below are filled in even when beginAnswer is a failure.
    host->slotSeen = slot;
    logEvent("BeginConversion", {bitsPerPixel, one, arg1, arg2}, host->beginAnswer);
    *convertedBitmap = &host->converted;
    *convertedRow = host->rowBuffer.data();
    *colourRecord = host->colourRecord;
    return host->beginAnswer;
}

int32_t FLT_CALL testEnd(HostBitmap *bitmap, HostBitmap **, uint32_t *slot, uint8_t **, uint8_t **) {
    SaveHost *host = hostOf(bitmap);
    ++host->endCalls;
    // Logs 1 only if the slot has the address that testBegin was given; a copy of its value
    // elsewhere gives 0.
    logEvent("EndConversion", {slot == host->slotSeen ? 1 : 0});
    return 1;
}

int32_t FLT_CALL testGetRow(HostBitmap *bitmap, HostBitmap *converted, uint8_t *convertedRow,
                            int32_t rowIndex, int32_t rowCount, uint32_t slot, uint32_t arg1,
                            uint32_t arg2, uint8_t *colourRecord) {
    SaveHost *host = hostOf(bitmap);
    // Shows whether the caller rereads the slot: with changeSlotEachRow and a start of 700, three
    // rows give 700, 701, 702, while a value read once gives 700 three times.
    host->slotValuesSeen.push_back(slot);
    // True if the pointers handed out by testBegin come back unchanged and one row is asked for. A
    // mismatch only appears as 0 in the log, so a test has to look there.
    const bool argsOk = converted == &host->converted && convertedRow == host->rowBuffer.data() &&
                        colourRecord == host->colourRecord && rowCount == 1;
    auto it = host->getRowAnswerAt.find(rowIndex);
    const int32_t answer = it == host->getRowAnswerAt.end() ? host->getRowAnswer : it->second;
    logEvent("GetRow", {rowIndex, argsOk ? 1 : 0, arg1, arg2}, answer);
    // After a failing answer, or for a row that isn't in rows, the buffer keeps what the previous
    // row left in it.
    if (answer >= 1 && rowIndex < static_cast<int32_t>(host->rows.size())) {
        const Bytes &row = host->rows[static_cast<size_t>(rowIndex)];
        if (!row.empty()) memcpy(convertedRow, row.data(), std::min(row.size(), host->rowBuffer.size()));
    }
    // The slot is the host's: it may change it between rows.
    if (host->changeSlotEachRow && host->slotSeen != nullptr) *host->slotSeen += 1;
    return answer;
}

}  // namespace

// Leaves rows, the answers and the recorded calls alone, so use a new SaveHost for each save.
void prepareSaveHost(SaveHost *host, int32_t width, int32_t height, uint8_t colour) {
    memset(&host->source, 0, sizeof host->source);
    memset(&host->converted, 0, sizeof host->converted);
    host->source.width = host->converted.width = width;
    host->source.height = host->converted.height = height;
    // Rounds up to whole bytes, so 9 pixels take 2. A width of 0 or less still gets 1 byte, so the
    // row pointer handed out refers to real storage.
    const size_t rowBytes = width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 1;
    host->rowBuffer.assign(rowBytes, 0);
    memset(host->colourRecord, 0x77, sizeof host->colourRecord);
    host->colourRecord[8] = host->colourRecord[9] = host->colourRecord[10] = colour;
}

SaveRequest saveRequestFor(SaveHost *host, const char *fileName) {
    SaveRequest request;
    memset(&request, 0x2B, sizeof request);
    request.fileName = fileName;
    request.bitmap = &host->source;
    // The fields set from here on replace the 0x2B fill; whatever is left keeps it, so a read of
    // an unset field is noticeable.
    request.bitsPerPixel = 1;
    request.conversionSlot = 700;
    request.conversionArg1 = 0xA1;
    request.conversionArg2 = 0xA2;
    request.beginConversion = testBegin;
    request.endConversion = testEnd;
    request.getRow = testGetRow;
    return request;
}
