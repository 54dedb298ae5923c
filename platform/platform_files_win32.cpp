// The file calls of platform_files.h on Windows: the wide API on UTF-8
// paths, handles turned into the C library's descriptors, and every file
// opened with all three sharing modes, so that the interrupt handler can
// remove a temporary file that another descriptor still holds.
#define _CRT_RAND_S  // rand_s, the system's random source through the C library
#include "platform/platform_files.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdlib.h>
#include <windows.h>

#include "platform/win32_text.h"

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The largest single ReadFile or WriteFile asked for; callers loop.
constexpr int64_t MOST_PER_CALL = 1 << 30;

int failWithLastError() {
    errno = errnoFromWin32(GetLastError());
    return -1;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too, so that it is
// reported as a folder rather than as a refused open.
HANDLE openExisting(const char *path, DWORD access) {
    std::wstring wide;
    if (!wideFromUtf8(path, &wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Positioned reads and writes are a seek and a plain ReadFile or WriteFile
// under one lock, not ReadFile with an OVERLAPPED offset: that form asks the
// system to post a completion for every call, which under Wine is a round
// trip to its server (the module reads a few hundred bytes at a time, and
// an A0 sheet took ten times as long). The lock is the process's, for all
// descriptors: a seek and its read are one step, and the calls are short.
SRWLOCK positionedLock = SRWLOCK_INIT;

bool seekTo(HANDLE file, int64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

// The system's full form of a device's name is in the device namespace
// (\\.\NUL for NUL, and for nul.png where the system still says so).
bool namesDevice(const std::wstring &path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    return length > 0 && length < size && full.compare(0, 4, L"\\\\.\\") == 0;
}

}  // namespace

bool platformNamesDevice(const char *path) {
    std::wstring wide;
    return wideFromUtf8(path, &wide) && !wide.empty() && namesDevice(wide);
}

bool wideFromUtf8(const char *text, std::wstring *wide) {
    wide->clear();
    if (text[0] == '\0') return true;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) {
        errno = EINVAL;
        return false;
    }
    wide->resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &(*wide)[0], length);
    wide->resize(static_cast<size_t>(length - 1));  // without the NUL
    return true;
}

std::string utf8FromWide(const wchar_t *text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length - 1));
    return utf8;
}

int errnoFromWin32(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

int platformOpenForReading(const char *path) {
    const HANDLE file = openExisting(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) return failWithLastError();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

int platformDuplicateForReading(int fd) { return _dup(fd); }

FILE *platformOpenStreamForReading(const char *path) {
    const int fd = platformOpenForReading(path);
    if (fd < 0) return nullptr;
    FILE *stream = _fdopen(fd, "rb");
    if (stream == nullptr) _close(fd);
    return stream;
}

int platformFileKind(int fd, int64_t *size) {
    const HANDLE file = handleOf(fd);
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) return PLATFORM_OTHER_FILE;
    BY_HANDLE_FILE_INFORMATION details;
    if (!GetFileInformationByHandle(file, &details)) return failWithLastError();
    if (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PLATFORM_FOLDER;
    if (size != nullptr) {
        *size = static_cast<int64_t>((static_cast<uint64_t>(details.nFileSizeHigh) << 32) | details.nFileSizeLow);
    }
    return PLATFORM_REGULAR_FILE;
}

int platformPathKind(const char *path) {
    std::wstring wide;
    if (!wideFromUtf8(path, &wide)) return -1;
    if (!wide.empty() && namesDevice(wide)) return PLATFORM_OTHER_FILE;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failWithLastError();
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PLATFORM_FOLDER : PLATFORM_REGULAR_FILE;
}

int platformEntryKind(const char *path) {
    std::wstring wide;
    if (!wideFromUtf8(path, &wide)) return -1;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failWithLastError();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PLATFORM_LINK;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PLATFORM_FOLDER : PLATFORM_REGULAR_FILE;
}

bool platformListFolder(const char *path, std::vector<std::string> *names) {
    std::wstring pattern;
    if (!wideFromUtf8(path, &pattern)) return false;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    names->clear();
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." and "..": this is a failure.
        failWithLastError();
        return false;
    }
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) {
            names->push_back(utf8FromWide(found.cFileName));
        }
    } while (FindNextFileW(search, &found));
    const DWORD failure = GetLastError();
    FindClose(search);
    if (failure == ERROR_NO_MORE_FILES) return true;
    errno = errnoFromWin32(failure);
    return false;
}

int platformMakeFolder(const char *path) {
    std::wstring wide;
    if (!wideFromUtf8(path, &wide)) return -1;
    return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : failWithLastError();
}

bool platformModifiedTime(const char *path, int64_t *nanoseconds) {
    const HANDLE file = openExisting(path, 0);
    if (file == INVALID_HANDLE_VALUE) {
        failWithLastError();
        return false;
    }
    FILETIME written;
    const bool known = GetFileTime(file, nullptr, nullptr, &written) != 0;
    const DWORD failure = GetLastError();
    CloseHandle(file);
    if (!known) {
        errno = errnoFromWin32(failure);
        return false;
    }
    // 100-nanosecond steps since 1601 to nanoseconds since 1970.
    constexpr int64_t STEPS_1601_TO_1970 = 116444736000000000;
    const int64_t steps = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    *nanoseconds = (steps - STEPS_1601_TO_1970) * 100;
    return true;
}

int platformOpenForAppending(const char *path) {
    std::wstring wide;
    if (!wideFromUtf8(path, &wide)) return -1;
    // Append access without write access: every write lands at the end,
    // as O_APPEND's do; reading, so that the tail can be checked.
    const HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | GENERIC_READ | SYNCHRONIZE, SHARE_ALL, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failWithLastError();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

int platformCutFile(int fd, int64_t size) {
    // The descriptor may only append: the file is opened again, by its
    // handle, with the access that sets its end.
    const HANDLE writable = ReOpenFile(handleOf(fd), GENERIC_WRITE, SHARE_ALL, 0);
    if (writable == INVALID_HANDLE_VALUE) return failWithLastError();
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    const bool cut = SetFileInformationByHandle(writable, FileEndOfFileInfo, &end, sizeof end) != 0;
    const DWORD failure = GetLastError();
    CloseHandle(writable);
    if (cut) return 0;
    SetLastError(failure);
    return failWithLastError();
}

bool platformLinkTarget(const char *, std::string *) {
    errno = ENOSYS;
    return false;
}

bool platformFileIdentity(const char *path, PlatformFileIdentity *identity) {
    // A device has none (and opening a pipe would take it from its reader).
    if (platformNamesDevice(path)) return false;
    // No access asked for: the attributes alone, also of a file opened
    // exclusively by someone else.
    const HANDLE file = openExisting(path, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION details;
    const bool known = GetFileInformationByHandle(file, &details) != 0;
    CloseHandle(file);
    if (!known) return false;
    identity->volume = details.dwVolumeSerialNumber;
    identity->index = (static_cast<uint64_t>(details.nFileIndexHigh) << 32) | details.nFileIndexLow;
    return true;
}

bool platformDescriptorIdentity(int fd, PlatformFileIdentity *identity) {
    BY_HANDLE_FILE_INFORMATION details;
    if (!GetFileInformationByHandle(handleOf(fd), &details)) return failWithLastError() == 0;
    identity->volume = details.dwVolumeSerialNumber;
    identity->index = (static_cast<uint64_t>(details.nFileIndexHigh) << 32) | details.nFileIndexLow;
    return true;
}

// (They move the handle's own pointer; every reader and writer here gives
// its position on each call.)
int64_t platformReadAt(int fd, void *buffer, int64_t count, int64_t offset) {
    const HANDLE file = handleOf(fd);
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(count < MOST_PER_CALL ? count : MOST_PER_CALL);
    AcquireSRWLockExclusive(&positionedLock);
    const bool done = seekTo(file, offset) && ReadFile(file, buffer, asked, &got, nullptr);
    const DWORD failure = GetLastError();
    ReleaseSRWLockExclusive(&positionedLock);
    if (done) return got;
    if (failure == ERROR_HANDLE_EOF) return 0;
    errno = errnoFromWin32(failure);
    return -1;
}

int64_t platformWriteAt(int fd, const void *buffer, int64_t count, int64_t offset) {
    const HANDLE file = handleOf(fd);
    DWORD put = 0;
    const DWORD asked = static_cast<DWORD>(count < MOST_PER_CALL ? count : MOST_PER_CALL);
    AcquireSRWLockExclusive(&positionedLock);
    const bool done = seekTo(file, offset) && WriteFile(file, buffer, asked, &put, nullptr);
    const DWORD failure = GetLastError();
    ReleaseSRWLockExclusive(&positionedLock);
    if (done) return put;
    errno = errnoFromWin32(failure);
    return -1;
}

int platformOpenFile(const char *path) {
    std::wstring wide;
    if (!wideFromUtf8(path, &wide)) return -1;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failWithLastError();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

int platformCreateFile(const char *path) {
    std::wstring wide;
    if (!wideFromUtf8(path, &wide)) return -1;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failWithLastError();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

int64_t platformRead(int fd, void *buffer, uint32_t count) { return _read(fd, buffer, count); }

int64_t platformWrite(int fd, const void *buffer, uint32_t count) { return _write(fd, buffer, count); }

int64_t platformSeek(int fd, int64_t offset) { return _lseeki64(fd, offset, SEEK_SET); }

int platformClose(int fd) { return _close(fd); }

bool platformRandomBytes(uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned int value;
        if (rand_s(&value) != 0) return false;
        bytes[i] = static_cast<uint8_t>(value);
    }
    return true;
}

bool platformUtcTime(time_t when, struct tm *utc) {
    return gmtime_s(utc, &when) == 0;
}

std::string platformScratchFolder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return ".";
    std::string utf8 = utf8FromWide(folder);
    while (utf8.size() > 1 && (utf8.back() == '\\' || utf8.back() == '/')) utf8.pop_back();
    return utf8;
}

std::vector<std::string> platformFolderChain(const std::string &path) { return windowsFolderChain(path); }

// A name as the system resolves it (GetFullPathNameW: the current folder
// and drive put in front, / made \, "." and ".." taken away, a last dot or
// space dropped; a \\?\ name taken as written, as files are opened by it),
// then upper-cased as the file system compares names: each UTF-16 unit
// through one table, whatever the user's language, which is the invariant
// locale's upper case (CompareStringOrdinal's, ignoring case).
std::string platformNameKey(const std::string &path) {
    std::wstring wide;
    if (path.empty() || !wideFromUtf8(path.c_str(), &wide)) return path;
    const bool asGiven = wide.compare(0, 4, L"\\\\?\\") == 0;
    const DWORD size = asGiven ? 0 : GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size + 1, L'\0');
    const DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size + 1, &full[0], nullptr);
    if (length > 0 && length <= size) {
        full.resize(length);
    } else {
        full = wide;
        for (wchar_t &unit : full) {
            if (unit == L'/' && !asGiven) unit = L'\\';
        }
    }
    std::wstring upper(full.size(), L'\0');
    const int units = static_cast<int>(full.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(), units, &upper[0], units, nullptr, nullptr,
                      0) != units) {
        return utf8FromWide(full.c_str());
    }
    return utf8FromWide(upper.c_str());
}
