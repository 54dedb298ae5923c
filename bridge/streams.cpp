/*
 * Puts a file descriptor or a caller's own functions behind one AttachedStream, which the kernel
 * then knows by name. Filling the stream comes first, then attachStream, then detachStream with
 * the same name. The stream keeps only a pointer to its FdStream, which has to outlive it.
 */
#include "bridge/streams.h"

#include <errno.h>
#include <string.h>

#include "platform/platform_files.h"

namespace {

int64_t fdRead(void *user, void *buffer, int64_t count) {
    FdStream *file = static_cast<FdStream *>(user);
    const int64_t got = platformReadAt(file->fd, buffer, count, file->position);
    // The position stays put on failure, so a repeated read starts at the same byte.
    if (got < 0) {
        file->lastErrno = errno;
        return -1;
    }
    file->position += got;
    return got;
}

int64_t fdWrite(void *user, const void *buffer, int64_t count) {
    FdStream *file = static_cast<FdStream *>(user);
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    // A short write goes on where it stopped: 60 of 100 bytes put leaves 40 from bytes + 60. On
    // failure the caller gets the count written so far, not -1.
    while (done < count) {
        const int64_t put = platformWriteAt(file->fd, bytes + done, count - done, file->position);
        // A write of 0 bytes sets no errno and would loop forever, so it ends as a full disk.
        if (put <= 0) {
            file->lastErrno = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
        file->position += put;
    }
    return done;
}

int32_t fdSeek(void *user, int64_t offset) {
    FdStream *file = static_cast<FdStream *>(user);
    if (offset < 0) return -1;
    file->position = offset;
    return 0;
}

int64_t fdSize(void *user) {
    FdStream *file = static_cast<FdStream *>(user);
    int64_t size = -1;
    // Anything but a regular file reports -1.
    return platformFileKind(file->fd, &size) == PLATFORM_REGULAR_FILE ? size : -1;
}

}  // namespace

void fdStreamOps(FdStream *file, int32_t fd, AttachedStream *stream) {
    file->fd = fd;
    file->position = 0;
    file->lastErrno = 0;
    // Wipes name and attached as well, so a stream still attached must be detached before it is
    // filled again.
    memset(stream, 0, sizeof *stream);
    stream->ops.read = fdRead;
    stream->ops.write = fdWrite;
    stream->ops.seek = fdSeek;
    stream->size = fdSize;
    stream->user = file;
}

void callerStreamOps(const IhlStream *caller, AttachedStream *stream) {
    memset(stream, 0, sizeof *stream);
    stream->ops.read = caller->read;
    stream->ops.write = caller->write;
    stream->ops.seek = caller->seek;
    stream->size = caller->size;
    stream->user = caller->user;
}

int32_t attachStream(AttachedStream *stream) {
    stream->attached = standinAttachStream(&stream->ops, stream->user, stream->name);
    return stream->attached;
}

void detachStream(AttachedStream *stream) {
    // Makes a second detach, or one after a failed attach, do nothing.
    if (!stream->attached) return;
    standinDetachStream(stream->name);
    stream->attached = 0;
}
