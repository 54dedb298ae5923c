#include "converter/tree_inputs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "converter/image_format.h"
#include "converter/input_file.h"
#include "module/format/raster_format.h"

namespace {

std::string joined(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

void addProblem(TreeWalk *walk, const std::string &path, const std::string &folder, const std::string &problem) {
    walk->inputs.push_back({path, folder, problem});
}

// Reads a file's leading bytes; false with errno when it cannot be read.
bool readHead(const std::string &path, uint8_t *head, size_t *count) {
    // Non-blocking, so that a FIFO met on the way cannot hang the walk.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got;
    do {
        got = read(fd, head, INPUT_HEAD_SIZE);
    } while (got < 0 && errno == EINTR);
    const int readError = errno;
    close(fd);
    errno = readError;
    if (got < 0) return false;
    *count = static_cast<size_t>(got);
    return true;
}

void considerFile(const std::string &path, const std::string &folder, TakesInput takes, TreeWalk *walk) {
    const int taken = fileTaken(path, takes);
    if (taken < 0) {
        addProblem(walk, path, folder, std::string("cannot open: ") + strerror(errno));
    } else if (taken == 1) {
        walk->inputs.push_back({path, folder, ""});
    }
}

std::vector<std::string> sortedEntries(DIR *directory) {
    std::vector<std::string> names;
    while (const dirent *entry = readdir(directory)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void walkFolder(const std::string &path, const std::string &folder, TakesInput takes, TreeWalk *walk) {
    DIR *directory = opendir(path.c_str());
    if (directory == nullptr) {
        addProblem(walk, path, folder, std::string("cannot read the folder: ") + strerror(errno));
        return;
    }
    const std::vector<std::string> names = sortedEntries(directory);
    closedir(directory);
    for (const std::string &name : names) {
        const std::string child = joined(path, name);
        struct stat status;
        if (lstat(child.c_str(), &status) != 0) continue;  // gone since it was listed
        if (S_ISDIR(status.st_mode)) {
            walkFolder(child, folder + name + "/", takes, walk);
        } else if (S_ISLNK(status.st_mode)) {
            struct stat target;
            if (stat(child.c_str(), &target) != 0) continue;  // a dangling link: nothing to read
            if (S_ISDIR(target.st_mode)) {
                walk->notes.push_back(child + ": a symbolic link to a folder; not followed");
            } else if (S_ISREG(target.st_mode)) {
                considerFile(child, folder, takes, walk);
            }
        } else if (S_ISREG(status.st_mode)) {
            considerFile(child, folder, takes, walk);
        }
    }
}

}  // namespace

int fileTaken(const std::string &path, TakesInput takes) {
    uint8_t head[INPUT_HEAD_SIZE];
    size_t count = 0;
    if (!readHead(path, head, &count)) return -1;
    return takes(head, count) ? 1 : 0;
}

bool decodeTakes(const uint8_t *head, size_t count) {
    if (count < offsetof(RasterHeader, dataTypeCode) + 2 || loadLe16(head) != HEADER_TYPE_CODE) return false;
    const uint16_t dataType = loadLe16(HEADER_FIELD(head, dataTypeCode));
    return dataType == DATA_TYPE_RLE_BINARY || dataType == DATA_TYPE_TILED;
}

bool encodeTakes(const uint8_t *head, size_t count) { return formatForContent(head, count) != nullptr; }

void walkInputTree(const std::string &root, TakesInput takes, TreeWalk *walk) { walkFolder(root, "", takes, walk); }
