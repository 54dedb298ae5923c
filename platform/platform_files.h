// The few file calls that differ between Linux and Windows, behind one set
// of names: paths are UTF-8 on both (the Windows side speaks the wide API),
// descriptors are the C library's, and failures set errno as POSIX would,
// so that messages read the same everywhere. platform_files_posix.cpp and
// platform_files_win32.cpp implement them.
#ifndef INGRRLE_BRIDGE_PLATFORM_FILES_H
#define INGRRLE_BRIDGE_PLATFORM_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

// Whether c ends a path's folder part: '/', and on Windows also '\\' and
// the colon of a drive ("C:name").
inline bool platformEndsFolder(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// The separator put between a folder and a name the program makes up.
#if defined(_WIN32)
constexpr char PLATFORM_SEPARATOR = '\\';
#else
constexpr char PLATFORM_SEPARATOR = '/';
#endif

// The folders a path goes through, from the first below its root to the
// path itself, as a folder is made with its parents: "/a/b" gives "/a" and
// "/a/b". The root is no folder to make: on Windows "C:", "C:\", "\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\" or "\\.\DEVICE\"
// (/ or \ between the parts), so "\\server\share\a\b" gives
// "\\server\share\a" and "\\server\share\a\b".
std::vector<std::string> platformFolderChain(const std::string &path);
// Windows' rule, on every system, for its tests.
std::vector<std::string> windowsFolderChain(const std::string &path);

// A path as the file system tells names apart: two paths with the same key
// name the same file, whether it exists or not. The path itself on Linux;
// on Windows the full path the system resolves it to (out/./low.png. is
// C:\work\out\low.png), its letters in the one case the file system folds
// them to (out\low.png and OUT\LOW.PNG are one file there).
std::string platformNameKey(const std::string &path);

enum PlatformFileKind { PLATFORM_REGULAR_FILE = 0, PLATFORM_FOLDER = 1, PLATFORM_OTHER_FILE = 2 };

// Opens an existing file (or folder, so that the caller can tell) for
// reading, not inherited by child processes; a descriptor, or -1 and errno.
int platformOpenForReading(const char *path);
// A second descriptor of an open file, for reading it without moving the
// caller's own, not inherited by child processes; -1 and errno.
int platformDuplicateForReading(int fd);
// The same as a binary stdio stream; null and errno on failure.
FILE *platformOpenStreamForReading(const char *path);
// What the descriptor is, and for a regular file its size; -1 and errno.
int platformFileKind(int fd, int64_t *size);
// What the path names (following links); -1 and errno when nothing is there.
// A device's name is PLATFORM_OTHER_FILE, told without opening it.
int platformPathKind(const char *path);
// Whether the name is of a device that looking at would open, and so take
// from its writer or reader: on Windows NUL, CON, COM1 and \\.\pipe\NAME
// (by the running system's rule: its full form of the name is in the device
// namespace). Never on Linux, where looking at a name opens nothing.
bool platformNamesDevice(const char *path);
// What the path itself is, a symbolic link (or on Windows any reparse
// point) not followed but told as PLATFORM_LINK; -1 and errno.
constexpr int PLATFORM_LINK = 3;
int platformEntryKind(const char *path);
// What a symbolic link holds (its target, as written, relative to the
// link's folder unless absolute); false and errno for any other entry
// (EINVAL), and on Windows, whose links the file calls follow themselves.
bool platformLinkTarget(const char *path, std::string *target);
// The names in a folder but "." and "..", in no particular order; false
// and errno when it cannot be read.
bool platformListFolder(const char *path, std::vector<std::string> *names);
// Makes one folder; 0, or -1 and errno (EEXIST where something is already).
int platformMakeFolder(const char *path);
// When the file (links followed) was last modified, in nanoseconds since
// 1970; false and errno.
bool platformModifiedTime(const char *path, int64_t *nanoseconds);
// Opens a file to append to, made when missing, not inherited by child
// processes; a descriptor, or -1 and errno. A regular file is open for
// reading too (platformReadAt), so that its tail can be checked; a FIFO no
// process reads is refused at once (ENXIO) rather than waited on.
int platformOpenForAppending(const char *path);
// Cuts an open regular file (one platformOpenForAppending opened included)
// to `size` bytes; 0, or -1 and errno.
int platformCutFile(int fd, int64_t size);

// Where a file lives, for telling whether two names are one file.
struct PlatformFileIdentity {
    uint64_t volume;
    uint64_t index;
};
bool platformFileIdentity(const char *path, PlatformFileIdentity *identity);
// The same of an open file: what a descriptor reads, whatever its name
// names meanwhile.
bool platformDescriptorIdentity(int fd, PlatformFileIdentity *identity);

// Reads or writes at offset without moving any position another reader of
// the descriptor relies on; bytes moved (fewer at the end of the file), or
// -1 and errno.
int64_t platformReadAt(int fd, void *buffer, int64_t count, int64_t offset);
int64_t platformWriteAt(int fd, const void *buffer, int64_t count, int64_t offset);

// The plain calls a kernel's file services map onto (the stand-in
// kernel's hostOpen, hostRead, ...): blocking, binary, the descriptors not
// inherited by child processes; -1 and errno on failure.
// Opens an existing file for reading.
int platformOpenFile(const char *path);
// Makes a file, or empties the one there, and opens it to read and write.
int platformCreateFile(const char *path);
// Bytes read (0 at the end of the file) or written, at the position.
int64_t platformRead(int fd, void *buffer, uint32_t count);
int64_t platformWrite(int fd, const void *buffer, uint32_t count);
// Moves to offset from the start; the new position.
int64_t platformSeek(int fd, int64_t offset);
int platformClose(int fd);

// Fills bytes from the system's random source; false when it cannot.
bool platformRandomBytes(uint8_t *bytes, size_t count);

// UTC broken down; false when the time cannot be represented.
bool platformUtcTime(time_t when, struct tm *utc);

// The system's folder for scratch files, as other programs use it ($TMPDIR
// or /tmp; on Windows the user's temporary folder), without a trailing
// separator.
std::string platformScratchFolder();

#endif
