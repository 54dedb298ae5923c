// The file calls of platform_files.h on Linux: the POSIX calls themselves.
#include "platform/platform_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_chains.h"

namespace {

// FIFOs, sockets and devices all come out as PLATFORM_OTHER_FILE. So would a symbolic link's own
// mode, which is why platformEntryKind tests for a link before it calls this.
int kindOfMode(mode_t mode) {
    return S_ISREG(mode) ? PLATFORM_REGULAR_FILE : S_ISDIR(mode) ? PLATFORM_FOLDER : PLATFORM_OTHER_FILE;
}

}  // namespace

int platformOpenForReading(const char *path) {
    int fd;
    do {
        // Non-blocking, so that a FIFO named as an input cannot hang the
        // open; the kind check refuses it afterwards.
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    // O_NONBLOCK stays set on the descriptor handed back, unlike in platformOpenStreamForReading.
    return fd;
}

int platformDuplicateForReading(int fd) {
    int copy;
    do {
        // The copy shares the original's file position, so only reads that name their own offset,
        // as platformReadAt's do, leave the caller's place alone. The 0 asks for the lowest free
        // descriptor number.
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
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        // close may set errno itself, so fdopen's reason is kept across it. Once fdopen succeeds
        // the stream owns the descriptor, and fclose closes both.
        const int failure = errno;
        close(fd);
        errno = failure;
    }
    return stream;
}

int platformFileKind(int fd, int64_t *size) {
    struct stat status;
    if (fstat(fd, &status) != 0) return -1;
    // Filled in before the kind is known, so the caller should use the size only when the result
    // is PLATFORM_REGULAR_FILE. Null skips it.
    if (size != nullptr) *size = status.st_size;
    return kindOfMode(status.st_mode);
}

int platformPathKind(const char *path) {
    struct stat status;
    // stat follows links, so a link whose target is gone fails here, while platformEntryKind still
    // reports it as PLATFORM_LINK.
    if (stat(path, &status) != 0) return -1;
    return kindOfMode(status.st_mode);
}

bool platformNamesDevice(const char *) { return false; }

int platformEntryKind(const char *path) {
    struct stat status;
    if (lstat(path, &status) != 0) return -1;
    return S_ISLNK(status.st_mode) ? PLATFORM_LINK : kindOfMode(status.st_mode);
}

bool platformLinkTarget(const char *path, std::string *target) {
    char text[4096];
    const ssize_t length = readlink(path, text, sizeof text);
    if (length < 0) return false;
    // readlink cuts a long target without saying so. A full buffer may therefore be a cut one and
    // is refused: 4095 bytes is the longest target accepted.
    if (static_cast<size_t>(length) == sizeof text) {
        errno = ENAMETOOLONG;
        return false;
    }
    // readlink adds no terminating NUL, so the length has to be given.
    target->assign(text, static_cast<size_t>(length));
    return true;
}

bool platformListFolder(const char *path, std::vector<std::string> *names) {
    DIR *folder = opendir(path);
    if (folder == nullptr) return false;
    names->clear();
    // readdir answers null both at the end and on an error; only an errno cleared beforehand tells
    // them apart. After an error, names keeps the entries read so far.
    errno = 0;
    while (const dirent *entry = readdir(folder)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names->push_back(entry->d_name);
    }
    // Taken before closedir, which may change errno.
    const int failure = errno;
    closedir(folder);
    errno = failure;
    return failure == 0;
}

// The process's umask takes bits off 0777. Parents must exist already; platformFolderChain lists
// them in the order to make them.
int platformMakeFolder(const char *path) { return mkdir(path, 0777); }

bool platformModifiedTime(const char *path, int64_t *nanoseconds) {
    struct stat status;
    if (stat(path, &status) != 0) return false;
    *nanoseconds = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

int platformOpenForAppending(const char *path) {
    // Opened for writing alone first, without waiting: a FIFO with no
    // reader fails (ENXIO), where opening it to read as well would make
    // this process its reader and its writes wait forever.
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // A regular file again, for reading too, through this descriptor's
        // own file: the name may have been given to another meanwhile.
        char self[64];
        // Opening this name reaches the file behind fd without looking path up again.
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        const int both = open(self, O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
        struct stat again;
        // The new descriptor replaces fd only when device and inode both match. If the second open
        // fails, for instance because the file may be written but not read, the write-only fd is
        // still returned.
        if (both >= 0 && fstat(both, &again) == 0 && again.st_dev == status.st_dev && again.st_ino == status.st_ino) {
            close(fd);
            return both;
        }
        if (both >= 0) close(both);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // writes wait for a slow reader
    return fd;
}

int platformCutFile(int fd, int64_t size) {
    int result;
    do {
        // A size beyond the present end lengthens the file with zero bytes.
        result = ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result;
}

bool platformFileIdentity(const char *path, PlatformFileIdentity *identity) {
    struct stat status;
    if (stat(path, &status) != 0) return false;  // follows links
    // An inode number is unique only within its device, so the two must be compared together.
    identity->volume = static_cast<uint64_t>(status.st_dev);
    identity->index = static_cast<uint64_t>(status.st_ino);
    return true;
}

bool platformDescriptorIdentity(int fd, PlatformFileIdentity *identity) {
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    identity->volume = static_cast<uint64_t>(status.st_dev);
    identity->index = static_cast<uint64_t>(status.st_ino);
    return true;
}

int64_t platformReadAt(int fd, void *buffer, int64_t count, int64_t offset) {
    ssize_t got;
    do {
        // Retried only when a signal came before any byte was moved; a short count goes back to
        // the caller as it is.
        got = pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t platformWriteAt(int fd, const void *buffer, int64_t count, int64_t offset) {
    ssize_t put;
    do {
        // On Linux, a descriptor opened with O_APPEND, as platformOpenForAppending's are, gets its
        // data at the end of the file whatever the offset.
        put = pwrite(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return put;
}

int platformOpenFile(const char *path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int platformCreateFile(const char *path) {
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t platformRead(int fd, void *buffer, uint32_t count) {
    ssize_t got;
    do {
        got = read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t platformWrite(int fd, const void *buffer, uint32_t count) {
    ssize_t put;
    do {
        put = write(fd, buffer, count);
    } while (put < 0 && errno == EINTR);
    return put;
}

int64_t platformSeek(int fd, int64_t offset) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

// Not retried on EINTR, unlike the calls above: Linux has already released the number by then, and
// a second close could hit a file another thread has just opened.
int platformClose(int fd) { return close(fd); }

bool platformRandomBytes(uint8_t *bytes, size_t count) {
    size_t got = 0;
    while (got < count) {
        // getrandom may give fewer bytes than asked. If 300 are wanted and 256 come, the next turn
        // asks for 44 at bytes + 256.
        const ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool platformUtcTime(time_t when, struct tm *utc) {
    return gmtime_r(&when, utc) != nullptr;
}

std::string platformScratchFolder() {
    const char *folder = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

std::vector<std::string> platformFolderChain(const std::string &path) {
    // The leading '/' is the root, so "/a/b" gives "/a" and "/a/b", and "/" alone gives nothing. A
    // relative "a/b" has root length 0 and gives "a" and "a/b".
    return folderChain(path, !path.empty() && path[0] == '/' ? 1 : 0, [](char c) { return c == '/'; });
}

// Nothing is resolved: "a" and "./a" get different keys, though platformFileIdentity finds them to
// be one file once it exists.
std::string platformNameKey(const std::string &path) { return path; }
