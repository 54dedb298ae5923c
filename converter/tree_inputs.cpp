#include "converter/tree_inputs.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform_files.h"
#include "converter/image_format.h"
#include "converter/input_file.h"
#include "module/format/raster_format.h"

namespace {

std::string joined(const std::string &folder, const std::string &name) {
    return !folder.empty() && platformEndsFolder(folder.back()) ? folder + name : folder + PLATFORM_SEPARATOR + name;
}

void addProblem(TreeWalk *walk, const std::string &path, const std::string &folder, const std::string &problem) {
    walk->inputs.push_back({path, folder, problem});
}

// Reads a file's leading bytes; false with errno when it cannot be read.
bool readHead(const std::string &path, uint8_t *head, size_t *count) {
    // (Opened so that a FIFO met on the way cannot hang the walk.)
    const int fd = platformOpenForReading(path.c_str());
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

void walkFolder(const std::string &path, const std::string &folder, TakesInput takes, TreeWalk *walk) {
    std::vector<std::string> names;
    if (!platformListFolder(path.c_str(), &names)) {
        addProblem(walk, path, folder, std::string("cannot read the folder: ") + strerror(errno));
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string child = joined(path, name);
        switch (platformEntryKind(child.c_str())) {
        case PLATFORM_FOLDER:
            walkFolder(child, folder + name + PLATFORM_SEPARATOR, takes, walk);
            break;
        case PLATFORM_LINK: {
            const int target = platformPathKind(child.c_str());  // -1: dangling, nothing to read
            if (target == PLATFORM_FOLDER) {
                walk->notes.push_back(child + ": a symbolic link to a folder; not followed");
            } else if (target == PLATFORM_REGULAR_FILE) {
                considerFile(child, folder, takes, walk);
            }
            break;
        }
        case PLATFORM_REGULAR_FILE:
            considerFile(child, folder, takes, walk);
            break;
        default:
            break;  // gone since it was listed, or a device or FIFO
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
