// The file calls of platform_files.h on Linux: the POSIX calls themselves.
#include "bridge/platform_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// FIFOs, sockets and devices all become PLATFORM_OTHER_FILE, and so would a symbolic link, which
// is why platformEntryKind tests for links first.
int kindOfMode(mode_t mode) {
    return S_ISREG(mode) ? PLATFORM_REGULAR_FILE : S_ISDIR(mode) ? PLATFORM_FOLDER : PLATFORM_OTHER_FILE;
}

}  // namespace

int platformOpenForReading(const char *path) {
    int fd;
    // A signal can interrupt the open before it finishes; that is no failure of the file, so the
    // call is repeated.
    do {
        // Non-blocking, so that a FIFO named as an input cannot hang the
        // open; the kind check refuses it afterwards.
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The copy shares its file offset with the original, so the caller's position stays put only while
// the copy is read with positioned calls such as platformReadAt.
int platformDuplicateForReading(int fd) {
    int copy;
    do {
        copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    } while (copy < 0 && errno == EINTR);
    return copy;
}

FILE *platformOpenStreamForReading(const char *path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer: opened so that
    // anything but a regular file is refused at once (by its kind), then
    // read blocking as usual.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    // Only the non-blocking bit is removed; the other status flags are read first and written
    // back.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        // close may overwrite errno, so the reason fdopen failed is kept across it. On success the
        // stream owns the descriptor and fclose releases it.
        const int failure = errno;
        close(fd);
        errno = failure;
    }
    return stream;
}

int platformFileKind(int fd, int64_t *size) {
    struct stat status;
    if (fstat(fd, &status) != 0) return -1;
    // Stored for every kind, but only a regular file's value is a usable length.
    if (size != nullptr) *size = status.st_size;
    return kindOfMode(status.st_mode);
}

int platformPathKind(const char *path) {
    struct stat status;
    if (stat(path, &status) != 0) return -1;
    return kindOfMode(status.st_mode);
}

// Inode numbers are unique only within one device, so two names are the same file only when both
// fields match.
bool platformFileIdentity(const char *path, PlatformFileIdentity *identity) {
    struct stat status;
    if (stat(path, &status) != 0) return false;  // follows links
    identity->volume = static_cast<uint64_t>(status.st_dev);
    identity->index = static_cast<uint64_t>(status.st_ino);
    return true;
}

// One successful pread may return fewer bytes than asked, and 0 at the end of the file; only
// interruption is retried, so callers needing the full count must loop.
int64_t platformReadAt(int fd, void *buffer, int64_t count, int64_t offset) {
    ssize_t got;
    do {
        got = pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

// A short count is returned as it is. On Linux, a descriptor opened with O_APPEND writes at the
// end whatever the offset.
int64_t platformWriteAt(int fd, const void *buffer, int64_t count, int64_t offset) {
    ssize_t put;
    do {
        put = pwrite(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return put;
}

bool platformUtcTime(time_t when, struct tm *utc) {
    // gmtime_r fills the caller's structure instead of a shared static one, so threads do not
    // overwrite each other's result.
    return gmtime_r(&when, utc) != nullptr;
}

std::string platformScratchFolder() {
    const char *folder = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; the null test must come first because getenv returns null
    // for a missing variable.
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}
