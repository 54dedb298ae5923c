// The run buffer's block and its writes.
#include "module/save/run_buffer.h"

#include "module/host/kernel.h"

int32_t allocRunBuffer(RunBuffer *buffer) {
    // Zeroed before the allocation, so flushRunBuffer finds nothing to write even when no block
    // was obtained.
    buffer->count = 0;
    buffer->words = static_cast<uint8_t *>(hostAlloc(RUN_BUFFER_BYTES));
    return buffer->words != nullptr ? FLT_OK : FLT_NO_MEMORY;
}

void freeRunBuffer(RunBuffer *buffer) {
    if (buffer->words != nullptr) {
        hostFree(buffer->words);
        // Nulled so that a second call finds no block to free.
        buffer->words = nullptr;
    }
}

int32_t writeRuns(int32_t outputFile, const uint8_t *words, int32_t count) {
    const int32_t bytes = count * 2;
    // A failure's -1 differs from bytes just as a short count does, so both give the one error.
    return hostWrite(outputFile, words, static_cast<uint32_t>(bytes)) == bytes ? FLT_OK : FLT_WRITE_ERROR;
}
