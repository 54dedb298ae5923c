// Outputs that cost nothing when they fail: a temporary file created
// exclusively beside the target, renamed onto it only when whole. The live
// temporary paths are kept in a fixed table of plain arrays and atomic
// flags, the one global of the layer, so that a signal handler can remove
// them with nothing but unlink.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "bridge/ingrrle_host.h"
#include "bridge/messages.h"
#include "standin_kernel/standin_kernel.h"

namespace {

enum { SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_LIVE = 2 };
constexpr int32_t TEMP_SLOTS = 256;
constexpr int CREATE_ATTEMPTS = 8;

struct TempSlot {
    std::atomic<int> state;
    char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

TempSlot tempSlots[TEMP_SLOTS];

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

// "dir/name" gives "dir/.name.", "name" gives ".name.": the temporary file
// stays in the target's folder, hidden, and named after it.
bool tempPrefix(const char *target, char *prefix, size_t size) {
    const char *slash = strrchr(target, '/');
    const size_t dirLength = slash == nullptr ? 0 : static_cast<size_t>(slash - target + 1);
    const char *base = target + dirLength;
    const int n = snprintf(prefix, size, "%.*s.%s.", static_cast<int>(dirLength), target, base);
    return n > 0 && static_cast<size_t>(n) < size;
}

void syncFolderOf(const char *path) {
    char folder[4096];
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(folder, ".");
    } else {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        memcpy(folder, path, length);
        folder[length] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the rename is durable where the file system allows
    close(fd);
}

int32_t systemFailure(IhlError *error, int failure, const char *what) {
    return failWith(error, IHL_SYSTEM_ERROR, failure, "%s: %s", what, strerror(failure));
}

}  // namespace

extern "C" {

int32_t ihlOutputCreate(const char *targetPath, IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no output record");
    output->fd = -1;
    output->slot = -1;
    output->targetPath[0] = output->tempPath[0] = '\0';
    if (targetPath == nullptr || targetPath[0] == '\0') return failWith(error, IHL_BAD_ARGUMENT, 0, "no file name given");
    const size_t length = strlen(targetPath);
    if (length >= sizeof output->targetPath || targetPath[length - 1] == '/') {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "unusable output name");
    }
    struct stat status;
    if (stat(targetPath, &status) == 0 && S_ISDIR(status.st_mode)) {
        return failWith(error, IHL_SYSTEM_ERROR, EISDIR, "is a folder");
    }
    memcpy(output->targetPath, targetPath, length + 1);
    // Room behind the prefix for the token and the suffix.
    char prefix[sizeof output->tempPath - 64];
    if (!tempPrefix(targetPath, prefix, sizeof prefix)) return failWith(error, IHL_BAD_ARGUMENT, 0, "output name too long");
    const int32_t slot = claimSlot();
    if (slot < 0) return failWith(error, IHL_SYSTEM_ERROR, EMFILE, "too many outputs open at once");
    TempSlot &entry = tempSlots[slot];
    int failure = EEXIST;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS && failure == EEXIST; ++attempt) {
        char token[33];
        if (!standinRandomToken(token)) {
            failure = errno != 0 ? errno : EIO;
            break;
        }
        snprintf(entry.path, sizeof entry.path, "%s%s.tmp", prefix, token);
        // Listed before it exists, so that an interruption right after the
        // open still finds it; the random token makes the name ours alone.
        entry.state.store(SLOT_LIVE);
        int fd;
        do {
            fd = open(entry.path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            output->fd = fd;
            output->slot = slot;
            memcpy(output->tempPath, entry.path, sizeof output->tempPath);
            return IHL_OK;
        }
        failure = errno;
        entry.state.store(SLOT_CLAIMED);
    }
    releaseSlot(slot);
    return systemFailure(error, failure, "cannot create a temporary file beside the output");
}

int32_t ihlOutputCommit(IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output == nullptr || output->fd < 0 || output->slot < 0) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "the output is not open");
    }
    int failure = 0;
    const char *step = nullptr;
    if (fsync(output->fd) != 0) {
        failure = errno;
        step = "cannot flush the output to disk";
    }
    if (close(output->fd) != 0 && failure == 0) {
        failure = errno;
        step = "cannot close the output";
    }
    output->fd = -1;
    if (failure == 0 && rename(output->tempPath, output->targetPath) != 0) {
        failure = errno;
        step = "cannot rename the output into place";
    }
    if (failure != 0) {
        unlink(output->tempPath);
        releaseSlot(output->slot);
        output->slot = -1;
        return systemFailure(error, failure, step);
    }
    releaseSlot(output->slot);
    output->slot = -1;
    syncFolderOf(output->targetPath);
    return IHL_OK;
}

void ihlOutputDiscard(IhlOutput *output) {
    if (output == nullptr) return;
    if (output->fd >= 0) close(output->fd);
    output->fd = -1;
    if (output->slot >= 0) {
        unlink(output->tempPath);
        releaseSlot(output->slot);
        output->slot = -1;
    }
}

void ihlRemoveTemporaryFiles(void) {
    for (int32_t i = 0; i < TEMP_SLOTS; ++i) {
        if (tempSlots[i].state.load() == SLOT_LIVE) unlink(tempSlots[i].path);
    }
}

}  // extern "C"
