// The nine kernel services over byte ranges in memory: the page's own
// kernel, so that the module reads the opened file exactly as it reads a
// file through the host's kernel. A range is attached under a name that
// hostOpen then opens; its body is read through a function (the opened
// file stays in the page's memory, and only what the module asks for is
// copied in), and it may put a header of its own in front (a tile's view). Nothing is ever written: the page
// saves in its own code. The services take no context, as a kernel's do,
// so the table of ranges and handles is the one state kept here; the page
// runs on one thread.
#include "viewer/memory_kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum { RANGE_SLOTS = 4, HANDLE_SLOTS = 8 };

struct MemoryRange {
    int32_t attached;
    char name[MEMORY_RANGE_NAME_SIZE];
    const uint8_t *front;  // read first, frontLength bytes (may be null)
    uint32_t frontLength;
    RangeBody body;  // then these
};

struct OpenHandle {
    int32_t open;
    int32_t range;
    uint32_t position;
};

struct MemoryKernel {
    MemoryRange ranges[RANGE_SLOTS];
    OpenHandle handles[HANDLE_SLOTS];
    uint32_t namesMade;
};

MemoryKernel kernel;

uint32_t rangeSize(const MemoryRange *range) {
    return range->frontLength + range->body.length;
}

OpenHandle *handleFor(int32_t handle) {
    if (handle < 0 || handle >= HANDLE_SLOTS || !kernel.handles[handle].open) return nullptr;
    return &kernel.handles[handle];
}

}  // namespace

int32_t memoryAttach(const uint8_t *front, uint32_t frontLength, const RangeBody *body, char *name) {
    for (int32_t i = 0; i < RANGE_SLOTS; ++i) {
        MemoryRange *range = &kernel.ranges[i];
        if (range->attached) continue;
        range->attached = 1;
        range->front = front;
        range->frontLength = front != nullptr ? frontLength : 0;
        range->body = *body;
        // A new name every time: a handle left open on a detached range
        // can never reach the range attached after it.
        snprintf(range->name, sizeof range->name, "memory:%u", ++kernel.namesMade);
        memcpy(name, range->name, sizeof range->name);
        return 1;
    }
    return 0;
}

void memoryDetach(const char *name) {
    for (int32_t i = 0; i < RANGE_SLOTS; ++i) {
        MemoryRange *range = &kernel.ranges[i];
        if (!range->attached || strcmp(range->name, name) != 0) continue;
        for (OpenHandle &handle : kernel.handles) {
            if (handle.open && handle.range == i) handle.open = 0;
        }
        memset(range, 0, sizeof *range);
    }
}

void memoryFreePalette(FltPalette palette) {
    free(palette);
}

extern "C" {

int32_t FLT_CALL hostOpen(const char *fileName, int32_t flags, int32_t) {
    if (fileName == nullptr || flags != HOST_OPEN_READ_FLAGS) return -1;  // read only
    for (int32_t r = 0; r < RANGE_SLOTS; ++r) {
        if (!kernel.ranges[r].attached || strcmp(kernel.ranges[r].name, fileName) != 0) continue;
        for (int32_t h = 0; h < HANDLE_SLOTS; ++h) {
            if (kernel.handles[h].open) continue;
            kernel.handles[h].open = 1;
            kernel.handles[h].range = r;
            kernel.handles[h].position = 0;
            return h;
        }
        return -1;
    }
    return -1;
}

int32_t FLT_CALL hostClose(int32_t handle) {
    OpenHandle *open = handleFor(handle);
    if (open == nullptr) return -1;
    open->open = 0;
    return 0;
}

int32_t FLT_CALL hostRead(int32_t handle, void *buffer, uint32_t count) {
    OpenHandle *open = handleFor(handle);
    if (open == nullptr || buffer == nullptr) return -1;
    const MemoryRange *range = &kernel.ranges[open->range];
    const uint32_t size = rangeSize(range);
    uint32_t wanted = open->position >= size ? 0 : size - open->position;
    if (wanted > count) wanted = count;
    if (wanted > INT32_MAX) wanted = INT32_MAX;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    if (open->position < range->frontLength) {
        const uint32_t fromFront =
            range->frontLength - open->position < wanted ? range->frontLength - open->position : wanted;
        memcpy(out, range->front + open->position, fromFront);
        done = fromFront;
    }
    if (done < wanted) {
        const uint32_t from = open->position + done - range->frontLength;
        range->body.read(range->body.user, range->body.offset + from, out + done, wanted - done);
    }
    open->position += wanted;
    return static_cast<int32_t>(wanted);
}

int32_t FLT_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    OpenHandle *open = handleFor(handle);
    if (open == nullptr || origin != HOST_SEEK_SET || offset < 0) return -1;
    open->position = static_cast<uint32_t>(offset);
    return offset;
}

int32_t FLT_CALL hostWrite(int32_t, const void *, uint32_t) {
    return -1;
}

void *FLT_CALL hostAlloc(uint32_t size) {
    return malloc(size != 0 ? size : 1);
}

int32_t FLT_CALL hostFree(void *block) {
    free(block);
    return 1;
}

FltPalette FLT_CALL hostCreatePalette(const uint8_t *colours, int32_t entryCount) {
    if (colours == nullptr || entryCount < 0) return nullptr;
    void *palette = malloc(static_cast<size_t>(entryCount) * 4u + 1u);
    if (palette != nullptr) memcpy(palette, colours, static_cast<size_t>(entryCount) * 4u);
    return palette;
}

int32_t FLT_CALL hostPrepareForSave(void *, HostBitmap *, int32_t) {
    return 1;
}

}  // extern "C"
