#include "converter/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

// The process's temporary files, for the signal handler: the one global the
// operating system forces on us. A slot is claimed by one thread at a time;
// the handler only reads paths of slots marked live and unlinks them.
enum { MAX_PENDING_OUTPUTS = 1100, SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_LIVE = 2 };
struct PendingOutputs {
    std::atomic<int> state[MAX_PENDING_OUTPUTS];
    char tempPath[MAX_PENDING_OUTPUTS][4096];
    std::atomic<int> removing;
};
PendingOutputs pendingOutputs;

int claimSlot() {
    for (int i = 0; i < MAX_PENDING_OUTPUTS; ++i) {
        int expected = SLOT_FREE;
        if (pendingOutputs.state[i].compare_exchange_strong(expected, SLOT_CLAIMED)) return i;
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) pendingOutputs.state[slot].store(SLOT_FREE);
}

// "DIR/.NAME.RANDOM.part" beside the target, so that the rename stays on
// one file system and a stray file is recognisable as ours.
bool makeTempName(const char *target, char *out, size_t size) {
    const char *slash = strrchr(target, '/');
    const int dirLength = slash == nullptr ? 0 : static_cast<int>(slash - target + 1);
    const char *name = slash == nullptr ? target : slash + 1;
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    const int n = snprintf(out, size, "%.*s.%s.%016llx.part", dirLength, target, name,
                           static_cast<unsigned long long>(random));
    return n > 0 && static_cast<size_t>(n) < size;
}

std::string systemMessage(const char *what, const char *path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

bool outputFileCreate(const char *targetPath, OutputFile *output, std::string *error) {
    output->fd = -1;
    output->slot = -1;
    output->tempPath[0] = '\0';
    if (snprintf(output->targetPath, sizeof output->targetPath, "%s", targetPath) >=
        static_cast<int>(sizeof output->targetPath)) {
        *error = std::string("output name too long: ") + targetPath;
        return false;
    }
    output->slot = claimSlot();
    if (output->slot < 0) {
        *error = "too many outputs at once";
        return false;
    }
    bool reported = false;
    for (int attempt = 0; attempt < 100 && !reported; ++attempt) {
        if (!makeTempName(targetPath, output->tempPath, sizeof output->tempPath)) {
            *error = std::string("output name too long: ") + targetPath;
            reported = true;
            break;
        }
        // Listed before it exists, so that no moment passes in which the
        // file is there and the handler does not know of it.
        memcpy(pendingOutputs.tempPath[output->slot], output->tempPath, sizeof output->tempPath);
        pendingOutputs.state[output->slot].store(SLOT_LIVE);
        // 0666 under the umask: the permissions any new file would get.
        output->fd = open(output->tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (output->fd >= 0) {
            // A handler that ran while the file was being made may have
            // missed it: the process is ending, so take it away again.
            if (pendingOutputs.removing.load() != 0) unlink(output->tempPath);
            return true;
        }
        pendingOutputs.state[output->slot].store(SLOT_CLAIMED);
        if (errno != EEXIST) {
            *error = systemMessage("cannot create a file beside", targetPath);
            reported = true;
        }
    }
    if (!reported) *error = std::string("cannot find a free temporary name beside ") + targetPath;
    releaseSlot(output->slot);
    output->slot = -1;
    output->tempPath[0] = '\0';
    return false;
}

bool outputFileCommit(OutputFile *output, std::string *error) {
    if (output->fd < 0) {
        *error = "output already closed";
        return false;
    }
    bool ok = fsync(output->fd) == 0;
    if (!ok) *error = systemMessage("cannot write", output->targetPath);
    if (close(output->fd) != 0 && ok) {
        ok = false;
        *error = systemMessage("cannot write", output->targetPath);
    }
    output->fd = -1;
    if (ok && rename(output->tempPath, output->targetPath) != 0) {
        ok = false;
        *error = systemMessage("cannot rename the finished file onto", output->targetPath);
    }
    if (!ok) unlink(output->tempPath);
    releaseSlot(output->slot);
    output->slot = -1;
    return ok;
}

void outputFileDiscard(OutputFile *output) {
    if (output->fd >= 0) {
        close(output->fd);
        output->fd = -1;
        unlink(output->tempPath);
    }
    releaseSlot(output->slot);
    output->slot = -1;
}

void removeTemporaryFiles(void) {
    pendingOutputs.removing.store(1);
    for (int i = 0; i < MAX_PENDING_OUTPUTS; ++i) {
        if (pendingOutputs.state[i].load() == SLOT_LIVE) unlink(pendingOutputs.tempPath[i]);
    }
}
