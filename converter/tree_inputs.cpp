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

// A folder under way: its entries in name order, and the next to look at.
struct FolderVisit {
    std::string path, folder;
    std::vector<std::string> names;
    size_t next = 0;
};

std::string joined(const std::string &folder, const std::string &name) {
    return !folder.empty() && platformEndsFolder(folder.back()) ? folder + name : folder + PLATFORM_SEPARATOR + name;
}

void addEntry(TreeWalk *walk, const std::string &path, const std::string &folder, TreeEntryKind kind,
              const std::string &why) {
    walk->inputs.push_back({path, folder, kind, why});
}

std::string withErrno(const char *what) { return std::string(what) + strerror(errno); }

// Reads a file's leading bytes; false with errno when it cannot be read.
bool readHead(const std::string &path, uint8_t *head, size_t *count) {
    // (Opened so that a FIFO met on the way cannot hang the walk.)
    const int fd = platformOpenForReading(path.c_str());
    if (fd < 0) return false;
    ssize_t got;
    do {
        got = read(fd, head, INPUT_HEAD_SIZE);
    } while (got < 0 && errno == EINTR);
    // close may overwrite errno, and considerFile builds its message from it after this returns.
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
        addEntry(walk, path, folder, TreeEntryKind::Problem, withErrno("cannot open: "));
    } else if (taken == 1) {
        addEntry(walk, path, folder, TreeEntryKind::Input, "");
    } else {
        addEntry(walk, path, folder, TreeEntryKind::PassedOver, notTakenReason(takes));
    }
}

// A symbolic link is read where it leads to a file; a link to a folder is
// never followed, so that a link loop ends nothing and nothing is seen
// twice; one that leads nowhere (or round in a loop of links) cannot be
// read.
void considerLink(const std::string &path, const std::string &folder, TakesInput takes, TreeWalk *walk) {
    switch (platformPathKind(path.c_str())) {
    case PLATFORM_REGULAR_FILE:
        considerFile(path, folder, takes, walk);
        break;
    case PLATFORM_FOLDER:
        addEntry(walk, path, folder, TreeEntryKind::PassedOver, "a symbolic link to a folder; not followed");
        break;
    case PLATFORM_OTHER_FILE:
        addEntry(walk, path, folder, TreeEntryKind::PassedOver,
                 "a symbolic link to a FIFO, socket or device, not a file; skipped");
        break;
    default:
        addEntry(walk, path, folder, TreeEntryKind::Problem, withErrno("cannot follow the symbolic link: "));
        break;
    }
}

// Lists a folder into a visit; false (with the problem added) when it
// cannot be read.
bool startVisit(const std::string &path, const std::string &folder, TreeWalk *walk, FolderVisit *visit) {
    visit->path = path;
    visit->folder = folder;
    if (!platformListFolder(path.c_str(), &visit->names)) {
        addEntry(walk, path, folder, TreeEntryKind::Problem, withErrno("cannot read the folder: "));
        return false;
    }
    std::sort(visit->names.begin(), visit->names.end());
    return true;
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
    // (A tiled file's tiles are judged when it is read.)
    const IhlDataType *type = ihlFindDataType(dataType);
    return dataType == DATA_TYPE_TILED || (type != nullptr && (type->abilities & IHL_CAN_READ) != 0);
}

bool encodeTakes(const uint8_t *head, size_t count) { return formatForContent(head, count) != nullptr; }

std::string notTakenReason(TakesInput takes) {
    return takes == decodeTakes ? "not an Intergraph raster decode reads; skipped"
                                : "not an image encode reads; skipped";
}

void walkInputTree(const std::string &root, TakesInput takes, TreeWalk *walk) {
    // Depth-first on a stack of our own, not the call stack: a tree as deep
    // as the system allows cannot overflow it.
    std::vector<FolderVisit> stack(1);
    if (!startVisit(root, "", walk, &stack.back())) return;
    while (!stack.empty()) {
        FolderVisit &visit = stack.back();
        if (visit.next == visit.names.size()) {
            stack.pop_back();
            continue;
        }
        const std::string &name = visit.names[visit.next++];
        const std::string child = joined(visit.path, name);
        const std::string &folder = visit.folder;
        switch (platformEntryKind(child.c_str())) {
        case PLATFORM_FOLDER: {
            FolderVisit inner;
            if (startVisit(child, folder + name + PLATFORM_SEPARATOR, walk, &inner)) stack.push_back(std::move(inner));
            break;  // (visit may have moved: not used past here)
        }
        case PLATFORM_LINK:
            considerLink(child, folder, takes, walk);
            break;
        case PLATFORM_REGULAR_FILE:
            considerFile(child, folder, takes, walk);
            break;
        case PLATFORM_OTHER_FILE:
            addEntry(walk, child, folder, TreeEntryKind::PassedOver,
                     "not a regular file (a FIFO, socket or device); skipped");
            break;
        default:
            // Gone since it was listed, in a folder that may be read but not
            // searched, or too deep for the system to name.
            addEntry(walk, child, folder, TreeEntryKind::Problem, withErrno("cannot examine: "));
            break;
        }
    }
}
