/*
 * Lets the host layer read, write, seek and size a GDAL file through a record of callbacks. The
 * record's own address is their user pointer, which leads each call to the file and to the size
 * remembered by the first read.
 */
#include "gdal/vsi_stream.h"

#include <stdio.h>

#include <algorithm>

namespace {

int64_t vsiSize(void *user);

int64_t vsiRead(void *user, void *buffer, int64_t count) {
    if (count < 0) return -1;
    VsiStream *vsi = static_cast<VsiStream *>(user);
    // Asked before the position is taken. If the size cannot be learned it stays -1, and the next
    // read asks again.
    if (vsi->knownSize < 0) vsi->knownSize = vsiSize(user);
    const int64_t position = static_cast<int64_t>(VSIFTellL(vsi->file));
    const int64_t got = static_cast<int64_t>(VSIFReadL(buffer, 1, static_cast<size_t>(count), vsi->file));
    // With size 100, position 90 and count 20, 10 bytes are expected: 10 is a good read, 7 is a
    // failure. With no known size, whatever came is accepted.
    const int64_t expected = vsi->knownSize < 0 ? got : std::min(count, std::max<int64_t>(vsi->knownSize - position, 0));
    return got < expected ? -1 : got;
}

int64_t vsiWrite(void *user, const void *buffer, int64_t count) {
    if (count < 0) return -1;
    VSILFILE *file = static_cast<VsiStream *>(user)->file;
    return static_cast<int64_t>(VSIFWriteL(buffer, 1, static_cast<size_t>(count), file));
}

int32_t vsiSeek(void *user, int64_t offset) {
    if (offset < 0) return -1;
    VSILFILE *file = static_cast<VsiStream *>(user)->file;
    return VSIFSeekL(file, static_cast<vsi_l_offset>(offset), SEEK_SET) == 0 ? 0 : -1;
}

// The end of the file by seeking there: it works for every handler, also
// those behind a path that VSIStatL cannot see (a file opened in a zip).
int64_t vsiSize(void *user) {
    VSILFILE *file = static_cast<VsiStream *>(user)->file;
    const vsi_l_offset here = VSIFTellL(file);
    if (VSIFSeekL(file, 0, SEEK_END) != 0) return -1;
    const vsi_l_offset end = VSIFTellL(file);
    // A size whose position cannot be restored counts as failed, since the next read would start
    // at the wrong place.
    if (VSIFSeekL(file, here, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(end);
}

}  // namespace

void vsiStreamInit(VsiStream *vsi, VSILFILE *file) {
    vsi->file = file;
    vsi->stream.user = vsi;
    vsi->stream.read = vsiRead;
    vsi->stream.write = vsiWrite;
    vsi->stream.seek = vsiSeek;
    vsi->stream.size = vsiSize;
    vsi->knownSize = -1;
}
