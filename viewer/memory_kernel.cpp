// The services take no context, as a kernel's do, so the table of streams
// and handles is the one state kept here.
#include "viewer/memory_kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A reader holds its file's stream and a tile view; a tiled reader, its
// own view besides: a few are enough.
enum { STREAM_SLOTS = 4, HANDLE_SLOTS = 8 };

struct AttachedSlot {
    int32_t attached;
    char name[STANDIN_STREAM_NAME_SIZE];
    StandinStreamOps ops;
    void *user;
};

struct OpenHandle {
    int32_t open;
    int32_t stream;
    int64_t position;
};

struct MemoryKernel {
    AttachedSlot streams[STREAM_SLOTS];
    OpenHandle handles[HANDLE_SLOTS];
    uint32_t namesMade;
};

MemoryKernel kernel;

OpenHandle *handleFor(int32_t handle) {
    if (handle < 0 || handle >= HANDLE_SLOTS || !kernel.handles[handle].open) return nullptr;
    return &kernel.handles[handle];
}

}  // namespace

extern "C" {

int32_t FLT_CALL standinAttachStream(const StandinStreamOps *ops, void *user, char *name) {
    for (int32_t i = 0; i < STREAM_SLOTS; ++i) {
        AttachedSlot *slot = &kernel.streams[i];
        if (slot->attached) continue;
        slot->attached = 1;
        slot->ops = *ops;
        slot->user = user;
        // A new name every time: a handle left open on a detached stream
        // can never reach the stream attached after it.
        snprintf(slot->name, sizeof slot->name, "page-stream:%u", ++kernel.namesMade);
        memcpy(name, slot->name, sizeof slot->name);
        return 1;
    }
    return 0;
}

void FLT_CALL standinDetachStream(const char *name) {
    for (int32_t i = 0; i < STREAM_SLOTS; ++i) {
        AttachedSlot *slot = &kernel.streams[i];
        if (!slot->attached || strcmp(slot->name, name) != 0) continue;
        for (OpenHandle &handle : kernel.handles) {
            if (handle.open && handle.stream == i) handle.open = 0;
        }
        memset(slot, 0, sizeof *slot);
    }
}

void FLT_CALL standinFreePalette(FltPalette palette) {
    free(palette);
}

int32_t FLT_CALL hostOpen(const char *fileName, int32_t flags, int32_t) {
    if (fileName == nullptr || flags != HOST_OPEN_READ_FLAGS) return -1;  // read only
    for (int32_t s = 0; s < STREAM_SLOTS; ++s) {
        if (!kernel.streams[s].attached || strcmp(kernel.streams[s].name, fileName) != 0) continue;
        for (int32_t h = 0; h < HANDLE_SLOTS; ++h) {
            if (kernel.handles[h].open) continue;
            kernel.handles[h].open = 1;
            kernel.handles[h].stream = s;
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

// Handles on one stream keep positions of their own: the stream is placed
// at the handle's before every read.
int32_t FLT_CALL hostRead(int32_t handle, void *buffer, uint32_t count) {
    OpenHandle *open = handleFor(handle);
    if (open == nullptr || buffer == nullptr) return -1;
    const AttachedSlot *stream = &kernel.streams[open->stream];
    if (stream->ops.seek(stream->user, open->position) != 0) return -1;
    const int64_t got = stream->ops.read(stream->user, buffer, count > INT32_MAX ? INT32_MAX : count);
    if (got < 0) return -1;
    open->position += got;
    return static_cast<int32_t>(got);
}

int32_t FLT_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    OpenHandle *open = handleFor(handle);
    if (open == nullptr || origin != HOST_SEEK_SET || offset < 0) return -1;
    open->position = offset;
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
