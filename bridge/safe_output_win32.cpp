// Safe outputs on Windows: a temporary file created exclusively beside the
// target (CREATE_NEW), flushed, and moved onto it with MoveFileExW only when
// whole. The live temporary files are kept in a fixed table, as on Linux,
// by their UTF-16 names, so that the console's interrupt handler can delete
// them with DeleteFileW alone. The files are opened sharing deletion, so a
// deletion succeeds while a worker still writes one: the file goes when its
// last handle closes, at the latest when the process ends. As on Linux, a
// device (NUL, a named pipe) is written directly and a read-only file is
// refused.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "bridge/ingrrle_host.h"
#include "bridge/messages.h"
#include "platform/platform_files.h"
#include "platform/win32_text.h"
#include "standin_kernel/standin_kernel.h"

namespace {

enum { SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_LIVE = 2 };
// A file replaced (or a scratch file) is the record's kind 0.
enum { KIND_DIRECT = 2, KIND_SPOOLED = 3 };
constexpr int32_t TEMP_SLOTS = 256;
constexpr int CREATE_ATTEMPTS = 8;
// How long the interrupt handler waits for creations under way to be
// listed before it deletes what is listed.
constexpr int CREATION_WAIT_MS = 2000;

struct TempSlot {
    std::atomic<int> state;
    wchar_t path[4096];
};

TempSlot tempSlots[TEMP_SLOTS];
// Set once the process is being ended: no new temporary file may stay.
std::atomic<bool> ending{false};
// Creations between claiming a name and knowing whether to keep the file.
std::atomic<int> creating{0};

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

// "dir\name" gives "dir\.name.", "name" gives ".name.": the temporary file
// stays in the target's folder, hidden by its name as on Linux, and named
// after it.
bool tempPrefix(const char *target, char *prefix, size_t size) {
    size_t dirLength = strlen(target);
    while (dirLength > 0 && !platformEndsFolder(target[dirLength - 1])) --dirLength;
    const int n = snprintf(prefix, size, "%.*s.%s.", static_cast<int>(dirLength), target, target + dirLength);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The replaced file's marks (hidden, system, not indexed) stay with its
// name, as a replaced file's mode does on Linux.
void keepMarksOf(const wchar_t *target, const wchar_t *temp) {
    const DWORD old = GetFileAttributesW(target);
    if (old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_DIRECTORY)) return;
    const DWORD marks = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (marks != 0) SetFileAttributesW(temp, marks | FILE_ATTRIBUTE_ARCHIVE);
}

int32_t systemFailure(IhlError *error, int failure, const char *what) {
    return failWith(error, IHL_SYSTEM_ERROR, failure, "%s: %s", what, strerror(failure));
}

// Creates the file named in the slot; a descriptor, or -1 and errno.
int createExclusively(TempSlot *entry) {
    const HANDLE file = CreateFileW(entry->path, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoFromWin32(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(entry->path);
        errno = EMFILE;
    }
    return fd;
}

void clearOutput(IhlOutput *output) {
    output->fd = -1;
    output->slot = -1;
    output->kind = 0;
    output->directFd = -1;
    output->targetPath[0] = output->tempPath[0] = '\0';
}

// The scratch file's name: the user's temporary folder, and a random token.
bool scratchName(char *name, size_t size) {
    char token[33];
    if (!standinRandomToken(token)) return false;
    const int n = snprintf(name, size, "%s\\ingrrle-%s.tmp", platformScratchFolder().c_str(), token);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Opens a device to write to; INVALID_HANDLE_VALUE, or a disk file's handle
// closed and INVALID_HANDLE_VALUE with *isFile (\\.\C:\out.png is a file).
HANDLE openDevice(const std::wstring &path, bool *isFile, int *failure) {
    *isFile = false;
    const HANDLE device = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        *failure = errnoFromWin32(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    if (GetFileType(device) != FILE_TYPE_DISK) return device;
    CloseHandle(device);
    *isFile = true;
    return INVALID_HANDLE_VALUE;
}

// A device is written directly, never replaced, as on Linux: the rows as
// they come when the writer never seeks, else spooled and copied at the
// commit.
int32_t createDirect(HANDLE device, int32_t flags, IhlOutput *output, IhlError *error) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(device);
        return systemFailure(error, EMFILE, "cannot open");
    }
    if (flags & IHL_OUTPUT_APPENDS_ONLY) {
        output->fd = fd;
        output->kind = KIND_DIRECT;
        return IHL_OK;
    }
    char target[sizeof output->targetPath];
    memcpy(target, output->targetPath, sizeof target);
    const int32_t result = ihlScratchCreate(output, error);
    if (result != IHL_OK) {
        _close(fd);
        return result;
    }
    memcpy(output->targetPath, target, sizeof target);
    output->directFd = fd;
    output->kind = KIND_SPOOLED;
    return IHL_OK;
}

bool writeAll(int fd, const char *data, size_t count) {
    for (size_t done = 0; done < count;) {
        const int put = _write(fd, data + done, static_cast<unsigned>(count - done));
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// The spool, from its start, to the device.
int copySpool(int from, int to) {
    if (_lseeki64(from, 0, SEEK_SET) < 0) return errno;
    char buffer[64 * 1024];
    for (;;) {
        const int got = _read(from, buffer, sizeof buffer);
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (!writeAll(to, buffer, static_cast<size_t>(got))) return errno;
    }
}

int32_t commitDirect(IhlOutput *output, IhlError *error) {
    int failure = output->kind == KIND_SPOOLED ? copySpool(output->fd, output->directFd) : 0;
    int &device = output->kind == KIND_SPOOLED ? output->directFd : output->fd;
    if (_close(device) != 0 && failure == 0) failure = errno;
    device = -1;
    ihlOutputDiscard(output);  // the spool
    return failure != 0 ? systemFailure(error, failure, "cannot write") : IHL_OK;
}

}  // namespace

extern "C" {

int32_t ihlOutputCreate(const char *targetPath, IhlOutput *output, IhlError *error) {
    return ihlOutputCreateWith(targetPath, 0, output, error);
}

// A file deleted by the system when its last handle closes, so that it goes
// however the process ends; the other opens here share deletion, so it can
// be opened by its name meanwhile.
int32_t ihlScratchCreate(IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no output record");
    clearOutput(output);
    int failure = EEXIST;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS && failure == EEXIST; ++attempt) {
        std::wstring wide;
        if (!scratchName(output->tempPath, sizeof output->tempPath) || !wideFromUtf8(output->tempPath, &wide)) {
            failure = EIO;
            break;
        }
        const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            failure = errnoFromWin32(GetLastError());
            continue;
        }
        output->fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
        if (output->fd >= 0) return IHL_OK;
        CloseHandle(file);
        failure = EMFILE;
    }
    const std::string folder = platformScratchFolder();
    output->tempPath[0] = '\0';
    return failWith(error, IHL_SYSTEM_ERROR, failure, "cannot create a spool file in %s: %s", folder.c_str(),
                    strerror(failure));
}

int32_t ihlOutputCreateWith(const char *targetPath, int32_t flags, IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no output record");
    clearOutput(output);
    if (targetPath == nullptr || targetPath[0] == '\0') return failWith(error, IHL_BAD_ARGUMENT, 0, "no file name given");
    const size_t length = strlen(targetPath);
    if (length >= sizeof output->targetPath || platformEndsFolder(targetPath[length - 1])) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "unusable output name");
    }
    std::wstring check;
    if (!wideFromUtf8(targetPath, &check)) return failWith(error, IHL_BAD_ARGUMENT, 0, "unusable output name");
    memcpy(output->targetPath, targetPath, length + 1);
    if (platformNamesDevice(targetPath)) {
        int failure = 0;
        bool isFile = false;
        const HANDLE device = openDevice(check, &isFile, &failure);
        if (device != INVALID_HANDLE_VALUE) return createDirect(device, flags, output, error);
        if (!isFile) return systemFailure(error, failure, "cannot open");
    }
    const DWORD attributes = GetFileAttributesW(check.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return failWith(error, IHL_SYSTEM_ERROR, EISDIR, "is a folder");
    }
    // A file marked read-only is not replaced behind the user's back (the
    // move would do it), as on Linux one without write permission is not.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return failWith(error, IHL_SYSTEM_ERROR, EACCES, "is read-only");
    }
    char prefix[sizeof output->tempPath - 64];
    if (!tempPrefix(targetPath, prefix, sizeof prefix)) return failWith(error, IHL_BAD_ARGUMENT, 0, "output name too long");
    const int32_t slot = claimSlot();
    if (slot < 0) return failWith(error, IHL_SYSTEM_ERROR, EMFILE, "too many outputs open at once");
    TempSlot &entry = tempSlots[slot];
    int failure = EEXIST;
    creating.fetch_add(1);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS && failure == EEXIST && !ending.load(); ++attempt) {
        char token[33];
        if (!standinRandomToken(token)) {
            failure = EIO;
            break;
        }
        char name[sizeof output->tempPath];
        snprintf(name, sizeof name, "%s%s.tmp", prefix, token);
        std::wstring wide;
        if (!wideFromUtf8(name, &wide) || wide.size() >= sizeof entry.path / sizeof entry.path[0]) {
            failure = ENAMETOOLONG;
            break;
        }
        memcpy(entry.path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        // Listed before it exists, so that an interruption right after the
        // creation still finds it.
        entry.state.store(SLOT_LIVE);
        const int fd = createExclusively(&entry);
        if (fd >= 0 && ending.load()) {
            // The handler may have swept already: this one goes at once.
            _close(fd);
            DeleteFileW(entry.path);
            failure = EINTR;
            break;
        }
        if (fd >= 0) {
            creating.fetch_sub(1);
            output->fd = fd;
            output->slot = slot;
            memcpy(output->tempPath, name, sizeof output->tempPath);
            return IHL_OK;
        }
        failure = errno;
        entry.state.store(SLOT_CLAIMED);
    }
    creating.fetch_sub(1);
    releaseSlot(slot);
    return systemFailure(error, failure, "cannot create a temporary file beside the output");
}

int32_t ihlOutputCommit(IhlOutput *output, IhlError *error) {
    clearError(error);
    if (output != nullptr && output->fd >= 0 && (output->kind == KIND_DIRECT || output->kind == KIND_SPOOLED)) {
        return commitDirect(output, error);
    }
    if (output == nullptr || output->fd < 0 || output->slot < 0) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "the output is not open");
    }
    int failure = 0;
    const char *step = nullptr;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(output->fd)))) {
        failure = errnoFromWin32(GetLastError());
        step = "cannot flush the output to disk";
    }
    if (_close(output->fd) != 0 && failure == 0) {
        failure = errno;
        step = "cannot close the output";
    }
    output->fd = -1;
    const wchar_t *temp = tempSlots[output->slot].path;
    std::wstring target;
    if (failure == 0 && !wideFromUtf8(output->targetPath, &target)) {
        failure = EINVAL;
        step = "cannot rename the output into place";
    }
    if (failure == 0) keepMarksOf(target.c_str(), temp);
    // Replaces an old file in one step; WRITE_THROUGH returns only once
    // the move is on disk.
    if (failure == 0 && !MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = errnoFromWin32(GetLastError());
        step = "cannot rename the output into place";
    }
    if (failure != 0) DeleteFileW(temp);
    releaseSlot(output->slot);
    output->slot = -1;
    return failure != 0 ? systemFailure(error, failure, step) : IHL_OK;
}

// (Every output here is a file replaced whole; a scratch file has no slot.)
int32_t ihlOutputIsFile(const IhlOutput *output) {
    return output != nullptr && output->fd >= 0 && output->slot >= 0 ? 1 : 0;
}

void ihlOutputDiscard(IhlOutput *output) {
    if (output == nullptr) return;
    if (output->fd >= 0) _close(output->fd);
    if (output->kind == KIND_SPOOLED && output->directFd >= 0) _close(output->directFd);
    output->fd = output->directFd = -1;
    if (output->slot >= 0) {
        DeleteFileW(tempSlots[output->slot].path);
        releaseSlot(output->slot);
        output->slot = -1;
    }
}

// Called from the console's interrupt handler, on a thread of its own while
// the workers run on: no creation may outlast the sweep, so new ones are
// stopped first and those under way are awaited (briefly) before it.
void ihlRemoveTemporaryFiles(void) {
    ending.store(true);
    for (int waited = 0; creating.load() > 0 && waited < CREATION_WAIT_MS; ++waited) Sleep(1);
    for (int32_t i = 0; i < TEMP_SLOTS; ++i) {
        if (tempSlots[i].state.load() == SLOT_LIVE) DeleteFileW(tempSlots[i].path);
    }
}

}  // extern "C"
