// The folders of a path, from below its root: Windows' rules, as plain
// text, built on every system so that the table of their forms is tested
// wherever the tests run, and the one walk both systems' rules share.
#include "platform/platform_files.h"
#include "platform/path_chains.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the component starting at `start`, with its separator if it
// has one: "server\share" from 0 gives 7.
size_t afterComponent(const std::string &path, size_t start) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    return end < path.size() ? end + 1 : end;
}

// "C:" and "C:\" at `start`, or 0.
size_t driveLength(const std::string &path, size_t start) {
    if (path.size() < start + 2 || !isDriveLetter(path[start]) || path[start + 1] != ':') return 0;
    return path.size() > start + 2 && isSeparator(path[start + 2]) ? 3 : 2;
}

bool isUncWord(const std::string &path, size_t start) {
    return path.size() >= start + 4 && (path[start] == 'U' || path[start] == 'u') &&
           (path[start + 1] == 'N' || path[start + 1] == 'n') && (path[start + 2] == 'C' || path[start + 2] == 'c') &&
           isSeparator(path[start + 3]);
}

// After "\\?\" or "\\.\": a drive ("C:\"), a share ("UNC\server\share\")
// or a device or volume named by one component ("Volume{...}\").
size_t deviceRootLength(const std::string &path) {
    constexpr size_t PREFIX = 4;
    const size_t drive = driveLength(path, PREFIX);
    if (drive > 0) return PREFIX + drive;
    if (isUncWord(path, PREFIX)) return afterComponent(path, afterComponent(path, PREFIX + 4));
    return afterComponent(path, PREFIX);
}

// The length of the leading part that names a root or a volume.
size_t windowsRootLength(const std::string &path) {
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) {
            return deviceRootLength(path);
        }
        // \\server\share\: the share is the root; neither part is a folder.
        return afterComponent(path, afterComponent(path, 2));
    }
    const size_t drive = driveLength(path, 0);
    if (drive > 0) return drive;
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

}  // namespace

std::vector<std::string> folderChain(const std::string &path, size_t rootLength, bool (*separates)(char)) {
    std::vector<std::string> chain;
    for (size_t end = rootLength + 1; end <= path.size(); ++end) {
        if (end < path.size() && !separates(path[end])) continue;
        if (separates(path[end - 1])) continue;  // "a//b", "a/"
        chain.push_back(path.substr(0, end));
    }
    return chain;
}

std::vector<std::string> windowsFolderChain(const std::string &path) {
    return folderChain(path, windowsRootLength(path), isSeparator);
}
