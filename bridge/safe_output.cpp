// Outputs that cost nothing when they fail. A regular file is replaced
// through a file with no name in its folder (O_TMPFILE), named and renamed
// onto it only when whole; devices, FIFOs, sockets and open descriptors are
// written directly, never replaced. Names that exist on disk while an output
// is under way (the moment between naming and renaming, or the whole write
// where files cannot be made without a name) are kept in a fixed table of
// plain arrays and atomic flags, the one global of the layer, so that a
// signal handler can remove them with nothing but unlink, after stopping any
// new name from appearing.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "bridge/ingrrle_host.h"
#include "bridge/messages.h"
#include "standin_kernel/standin_kernel.h"

namespace {

// A slot is CLAIMED by an output under way that has no name on disk,
// NAMING while its owner makes or moves a name (the sweep waits for it), and
// NAMED while a name of it exists that the sweep must remove.
enum { SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_NAMING = 2, SLOT_NAMED = 3 };
enum { KIND_NONE = 0, KIND_REPLACE = 1, KIND_DIRECT = 2, KIND_SPOOLED = 3, KIND_SCRATCH = 4 };
enum TargetKind { TARGET_NEW, TARGET_REGULAR, TARGET_SPECIAL, TARGET_DESCRIPTOR, TARGET_FOLDER };

constexpr int32_t TEMP_SLOTS = 256;
constexpr int CREATE_ATTEMPTS = 8;
constexpr int MAX_LINKS = 40;  // as the kernel's own limit on a chain of links
// ".", ".", 32 hex digits and ".tmp" around the target's name.
constexpr size_t TEMP_NAME_OVERHEAD = 1 + 1 + 32 + 4;
// How long the sweep waits for another thread's rename: a metadata update.
constexpr int NAMING_WAIT_MS = 2000;

struct TempSlot {
    std::atomic<int> state;
    std::atomic<long> owner;  // the thread that names it
    char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");
static_assert(std::atomic<long>::is_always_lock_free, "the signal handler needs lock-free flags");

TempSlot tempSlots[TEMP_SLOTS];
std::atomic<bool> outputsStopped{false};

long currentThread() { return syscall(SYS_gettid); }

int32_t claimSlot() {
    for (int32_t i = 0; i < TEMP_SLOTS; ++i) {
        int expected = SLOT_FREE;
        if (tempSlots[i].state.compare_exchange_strong(expected, SLOT_CLAIMED)) return i;
    }
    return -1;
}

void releaseSlot(int32_t slot) {
    if (slot >= 0 && slot < TEMP_SLOTS) tempSlots[slot].state.store(SLOT_FREE);
}

// Marks the slot as naming, unless the sweep has begun: either the sweep
// sees NAMING and waits, or this sees the stop (both sequentially
// consistent), so no name can appear after the sweep.
bool startNaming(TempSlot &slot) {
    slot.owner.store(currentThread());
    slot.state.store(SLOT_NAMING);
    if (!outputsStopped.load()) return true;
    slot.state.store(SLOT_CLAIMED);
    return false;
}

void finishNaming(TempSlot &slot, bool nameLeft) { slot.state.store(nameLeft ? SLOT_NAMED : SLOT_CLAIMED); }

int32_t systemFailure(IhlError *error, int failure, const char *what) {
    return failWith(error, IHL_SYSTEM_ERROR, failure, "%s: %s", what, strerror(failure));
}

// Where files with no name cannot be made (or be named afterwards through
// /proc), and where asked to, temporary files are named from the start.
bool namedTemporaries() {
    const char *asked = getenv("INGRRLE_NAMED_TEMPORARIES");
    return (asked != nullptr && asked[0] != '\0') || access("/proc/self/fd", X_OK) != 0;
}

// "dir/name" gives "dir/" and "name"; "name" gives "" and "name".
size_t folderLength(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path + 1);
}

bool folderOf(const char *path, char *folder, size_t size) {
    const size_t length = folderLength(path);
    if (length == 0) return snprintf(folder, size, ".") < static_cast<int>(size);
    if (length >= size) return false;
    memcpy(folder, path, length);
    folder[length] = '\0';
    return true;
}

// "dir/.name.TOKEN.tmp": hidden, beside the target, named after it, and
// within NAME_MAX however long the target's name (cut at a character's
// first byte, so that a UTF-8 name stays readable).
bool temporaryName(const char *target, const char *token, char *name, size_t size) {
    const size_t dirLength = folderLength(target);
    const char *base = target + dirLength;
    size_t baseLength = strlen(base);
    if (baseLength > NAME_MAX - TEMP_NAME_OVERHEAD) {
        baseLength = NAME_MAX - TEMP_NAME_OVERHEAD;
        while (baseLength > 0 && (static_cast<unsigned char>(base[baseLength]) & 0xc0) == 0x80) --baseLength;
    }
    const int n = snprintf(name, size, "%.*s.%.*s.%s.tmp", static_cast<int>(dirLength), target,
                           static_cast<int>(baseLength), base, token);
    return n > 0 && static_cast<size_t>(n) < size;
}

void syncFolderOf(const char *path) {
    char folder[4096];
    if (!folderOf(path, folder, sizeof folder)) return;
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the rename is durable where the file system allows
    close(fd);
}

// The descriptor a name such as /dev/stdout or /proc/self/fd/3 stands for,
// or -1: such names are the process's own open files, written as they are.
int descriptorNamed(const char *name) {
    if (strcmp(name, "/dev/stdin") == 0) return 0;
    if (strcmp(name, "/dev/stdout") == 0) return 1;
    if (strcmp(name, "/dev/stderr") == 0) return 2;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        const size_t length = strlen(prefix);
        if (strncmp(name, prefix, length) != 0) continue;
        char *end = nullptr;
        const long fd = strtol(name + length, &end, 10);
        if (end != name + length && *end == '\0' && fd >= 0 && fd <= INT_MAX) return static_cast<int>(fd);
    }
    return -1;
}

struct Target {
    TargetKind kind;
    char path[4096];  // the name at the end of any chain of links
    struct stat status;
    int descriptor;
};

// What the name is, following symbolic links one by one, so that a dangling
// link names the file to create and a link to a descriptor is seen as one.
int32_t examineTarget(const char *name, Target *target, IhlError *error) {
    if (strlen(name) >= sizeof target->path) return failWith(error, IHL_BAD_ARGUMENT, 0, "unusable output name");
    strcpy(target->path, name);
    for (int links = 0;; ++links) {
        target->descriptor = descriptorNamed(target->path);
        if (target->descriptor >= 0) {
            target->kind = TARGET_DESCRIPTOR;
            return IHL_OK;
        }
        if (lstat(target->path, &target->status) != 0) {
            if (errno != ENOENT) return systemFailure(error, errno, "cannot examine the output");
            target->kind = TARGET_NEW;
            return IHL_OK;
        }
        if (!S_ISLNK(target->status.st_mode)) break;
        if (links == MAX_LINKS) return systemFailure(error, ELOOP, "cannot examine the output");
        char link[4096];
        const ssize_t length = readlink(target->path, link, sizeof link - 1);
        if (length < 0) return systemFailure(error, errno, "cannot examine the output");
        link[length] = '\0';
        char next[4096];
        const size_t dirLength = link[0] == '/' ? 0 : folderLength(target->path);
        if (snprintf(next, sizeof next, "%.*s%s", static_cast<int>(dirLength), target->path, link) >=
            static_cast<int>(sizeof next)) {
            return systemFailure(error, ENAMETOOLONG, "cannot examine the output");
        }
        strcpy(target->path, next);
    }
    const mode_t mode = target->status.st_mode;
    target->kind = S_ISDIR(mode) ? TARGET_FOLDER : S_ISREG(mode) ? TARGET_REGULAR : TARGET_SPECIAL;
    return IHL_OK;
}

void clearOutput(IhlOutput *output) {
    output->fd = output->directFd = -1;
    output->slot = -1;
    output->kind = KIND_NONE;
    output->targetPath[0] = output->tempPath[0] = '\0';
}

// A file in `folder` for the output: with no name where the system allows,
// else named exclusively after `nameFor` and listed for the sweep.
int32_t createTemporary(const char *folder, const char *nameFor, mode_t mode, const char *what, IhlOutput *output,
                        IhlError *error) {
    const int32_t slot = claimSlot();
    if (slot < 0) return failWith(error, IHL_SYSTEM_ERROR, EMFILE, "too many outputs open at once");
    if (outputsStopped.load()) {
        releaseSlot(slot);
        return systemFailure(error, ECANCELED, what);
    }
    TempSlot &entry = tempSlots[slot];
    int failure = 0;
    if (!namedTemporaries()) {
        int fd;
        do {
            fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            output->fd = fd;
            output->slot = slot;
            snprintf(output->tempPath, sizeof output->tempPath, "/proc/self/fd/%d", fd);
            return IHL_OK;
        }
        failure = errno;
    }
    // Old kernels and some file systems cannot make a file with no name.
    if (failure == 0 || failure == EOPNOTSUPP || failure == EISDIR || failure == EINVAL) {
        failure = EEXIST;
        for (int attempt = 0; attempt < CREATE_ATTEMPTS && failure == EEXIST; ++attempt) {
            char token[33];
            if (!standinRandomToken(token)) {
                failure = errno != 0 ? errno : EIO;
                break;
            }
            if (!temporaryName(nameFor, token, entry.path, sizeof entry.path)) {
                failure = ENAMETOOLONG;
                break;
            }
            if (!startNaming(entry)) {
                failure = ECANCELED;
                break;
            }
            int fd;
            do {
                fd = open(entry.path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            } while (fd < 0 && errno == EINTR);
            finishNaming(entry, fd >= 0);
            if (fd >= 0) {
                output->fd = fd;
                output->slot = slot;
                memcpy(output->tempPath, entry.path, sizeof output->tempPath);
                return IHL_OK;
            }
            failure = errno;
        }
    }
    releaseSlot(slot);
    return systemFailure(error, failure, what);
}

// As install -p and rsync do: the owner and group where the process may set
// them (the group alone where it may set only that), then the permission
// bits, which a change of owner may have cleared. What the old owner or
// group was given does not pass to ours where they could not be kept: no
// set-user-ID bit for a file that is now ours, no set-group-ID bit, and for
// our group no more than anyone has. Where the bits cannot be set, the file
// stays as it was made, for its owner alone.
void keepOwnerAndMode(int fd, const struct stat &old) {
    mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        mode &= ~S_ISUID;
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            mode = (mode & ~(S_ISGID | S_IRWXG)) | ((mode & S_IRWXO) << 3);
        }
    }
    (void)fchmod(fd, mode);
}

const char *scratchFolder() {
    const char *folder = getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

int32_t createScratch(IhlOutput *output, IhlError *error) {
    char nameFor[4096], what[4200];
    snprintf(nameFor, sizeof nameFor, "%s/ingrrle-spool", scratchFolder());
    snprintf(what, sizeof what, "cannot create a spool file in %s", scratchFolder());
    return createTemporary(scratchFolder(), nameFor, 0600, what, output, error);
}

// Opens a device, FIFO or socket for writing, or duplicates a descriptor.
int openDirect(const Target &target, int *failure) {
    int fd = -1;
    if (target.kind == TARGET_DESCRIPTOR) {
        const int flags = fcntl(target.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            *failure = EBADF;
            return -1;
        }
        fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 3);
    } else if (S_ISSOCK(target.status.st_mode)) {
        struct sockaddr_un address;
        memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        if (strlen(target.path) >= sizeof address.sun_path) {
            *failure = ENAMETOOLONG;
            return -1;
        }
        strcpy(address.sun_path, target.path);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
            *failure = errno;
            close(fd);
            return -1;
        }
    } else {
        do {
            fd = open(target.path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) *failure = errno;
    return fd;
}

int32_t createDirect(const Target &target, int32_t flags, IhlOutput *output, IhlError *error) {
    int failure = 0;
    const int fd = openDirect(target, &failure);
    if (fd < 0) return systemFailure(error, failure, failure == EBADF ? "is not open for writing" : "cannot open");
    if (flags & IHL_OUTPUT_APPENDS_ONLY) {
        output->fd = fd;
        output->kind = KIND_DIRECT;
        return IHL_OK;
    }
    const int32_t result = createScratch(output, error);
    if (result != IHL_OK) {
        close(fd);
        return result;
    }
    output->directFd = fd;
    output->kind = KIND_SPOOLED;
    return IHL_OK;
}

bool writeAll(int fd, const char *data, size_t count) {
    for (size_t done = 0; done < count;) {
        const ssize_t put = write(fd, data + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// The spool, from its start, to the direct target.
int copySpool(int from, int to) {
    if (lseek(from, 0, SEEK_SET) < 0) return errno;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (!writeAll(to, buffer, static_cast<size_t>(got))) return errno;
    }
}

// Names the unnamed file beside the target and renames that name onto the
// target, the slot NAMING throughout so that the sweep waits for the pair.
int nameAndRename(IhlOutput *output, const char **step) {
    TempSlot &entry = tempSlots[output->slot];
    char source[64];
    snprintf(source, sizeof source, "/proc/self/fd/%d", output->fd);
    int failure = EEXIST;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS && failure == EEXIST; ++attempt) {
        char token[33];
        *step = "cannot name the output";
        if (!standinRandomToken(token)) return errno != 0 ? errno : EIO;
        if (!temporaryName(output->targetPath, token, entry.path, sizeof entry.path)) return ENAMETOOLONG;
        if (!startNaming(entry)) return ECANCELED;
        if (linkat(AT_FDCWD, source, AT_FDCWD, entry.path, AT_SYMLINK_FOLLOW) != 0) {
            failure = errno;
            finishNaming(entry, false);
            continue;
        }
        failure = rename(entry.path, output->targetPath) == 0 ? 0 : errno;
        if (failure != 0) {
            *step = "cannot rename the output into place";
            unlink(entry.path);
        }
        finishNaming(entry, false);
        return failure;
    }
    return failure;
}

int32_t commitReplacement(IhlOutput *output, IhlError *error) {
    const bool named = tempSlots[output->slot].state.load() == SLOT_NAMED;
    int failure = 0;
    const char *step = nullptr;
    if (fsync(output->fd) != 0) {
        failure = errno;
        step = "cannot flush the output to disk";
    }
    if (failure == 0 && !named) failure = nameAndRename(output, &step);
    if (close(output->fd) != 0 && failure == 0) {
        failure = errno;
        step = "cannot close the output";
    }
    output->fd = -1;
    if (failure == 0 && named && rename(output->tempPath, output->targetPath) != 0) {
        failure = errno;
        step = "cannot rename the output into place";
    }
    if (named && failure != 0) unlink(output->tempPath);
    releaseSlot(output->slot);
    output->slot = -1;
    if (failure != 0) return systemFailure(error, failure, step);
    syncFolderOf(output->targetPath);
    return IHL_OK;
}

int32_t commitDirect(IhlOutput *output, IhlError *error) {
    int failure = output->kind == KIND_SPOOLED ? copySpool(output->fd, output->directFd) : 0;
    const int target = output->kind == KIND_SPOOLED ? output->directFd : output->fd;
    if (close(target) != 0 && failure == 0 && errno != EINTR) failure = errno;
    if (output->kind == KIND_SPOOLED) output->directFd = -1;
    else output->fd = -1;
    ihlOutputDiscard(output);  // the spool
    if (failure != 0) return systemFailure(error, failure, "cannot write");
    return IHL_OK;
}

}  // namespace

extern "C" {

int32_t ihlOutputCreateWith(const char *targetPath, int32_t flags, IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no output record");
    clearOutput(output);
    if (targetPath == nullptr || targetPath[0] == '\0') return failWith(error, IHL_BAD_ARGUMENT, 0, "no file name given");
    const size_t length = strlen(targetPath);
    if (length >= sizeof output->targetPath || targetPath[length - 1] == '/') {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "unusable output name");
    }
    Target target;
    int32_t result = examineTarget(targetPath, &target, error);
    if (result != IHL_OK) return result;
    memcpy(output->targetPath, target.path, sizeof output->targetPath);
    switch (target.kind) {
    case TARGET_FOLDER: return failWith(error, IHL_SYSTEM_ERROR, EISDIR, "is a folder");
    case TARGET_SPECIAL:
    case TARGET_DESCRIPTOR: return createDirect(target, flags, output, error);
    case TARGET_REGULAR:
        // A file the user may not write is not replaced behind their back.
        if (faccessat(AT_FDCWD, target.path, W_OK, AT_EACCESS) != 0 && errno == EACCES) {
            return failWith(error, IHL_SYSTEM_ERROR, EACCES, "is read-only");
        }
        break;
    case TARGET_NEW: break;
    }
    char folder[4096];
    if (!folderOf(target.path, folder, sizeof folder)) return failWith(error, IHL_BAD_ARGUMENT, 0, "unusable output name");
    // A replaced file's bits are set once it exists; until then only its
    // owner may read it.
    result = createTemporary(folder, target.path, target.kind == TARGET_REGULAR ? 0600 : 0666,
                             "cannot create a temporary file beside the output", output, error);
    if (result != IHL_OK) return result;
    if (target.kind == TARGET_REGULAR) keepOwnerAndMode(output->fd, target.status);
    output->kind = KIND_REPLACE;
    return IHL_OK;
}

int32_t ihlOutputCreate(const char *targetPath, IhlOutput *output, IhlError *error) {
    return ihlOutputCreateWith(targetPath, 0, output, error);
}

int32_t ihlScratchCreate(IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no output record");
    clearOutput(output);
    const int32_t result = createScratch(output, error);
    if (result == IHL_OK) output->kind = KIND_SCRATCH;
    return result;
}

int32_t ihlOutputCommit(IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output == nullptr || output->fd < 0) return failWith(error, IHL_BAD_ARGUMENT, 0, "the output is not open");
    if (output->kind == KIND_REPLACE) return commitReplacement(output, error);
    if (output->kind == KIND_DIRECT || output->kind == KIND_SPOOLED) return commitDirect(output, error);
    return failWith(error, IHL_BAD_ARGUMENT, 0, "a scratch file is never committed");
}

int32_t ihlOutputIsFile(const IhlOutput *output) {
    return output != nullptr && output->fd >= 0 && output->kind == KIND_REPLACE ? 1 : 0;
}

void ihlOutputDiscard(IhlOutput *output) {
    // A record with fd and slot -1 was never created (or is done with), and
    // hosts set no more of it than that: nothing else of it is read.
    if (output == nullptr || (output->fd < 0 && output->slot < 0)) return;
    if (output->fd >= 0) close(output->fd);
    if (output->kind == KIND_SPOOLED && output->directFd >= 0) close(output->directFd);
    output->fd = output->directFd = -1;
    if (output->slot >= 0) {
        if (tempSlots[output->slot].state.load() == SLOT_NAMED) unlink(output->tempPath);
        releaseSlot(output->slot);
        output->slot = -1;
    }
}

void ihlRemoveTemporaryFiles(void) {
    outputsStopped.store(true);
    const long self = currentThread();
    for (int32_t i = 0; i < TEMP_SLOTS; ++i) {
        TempSlot &slot = tempSlots[i];
        // Another thread's rename completes (the output is then whole in
        // place); this thread's own, interrupted, never will.
        for (int waited = 0; waited < NAMING_WAIT_MS && slot.state.load() == SLOT_NAMING && slot.owner.load() != self;
             ++waited) {
            const struct timespec millisecond = {0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        const int state = slot.state.load();
        if (state == SLOT_NAMED || state == SLOT_NAMING) unlink(slot.path);
    }
}

}  // extern "C"
