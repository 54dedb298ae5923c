// The file calls of a build with no file system: the browser viewer's
// WebAssembly, whose files reach the host layer as streams the page reads.
// Every call fails as POSIX says an unsupported one does.
#include <errno.h>

#include "platform/platform_files.h"

int platformOpenForReading(const char *) {
    errno = ENOSYS;
    return -1;
}

int platformDuplicateForReading(int) {
    errno = ENOSYS;
    return -1;
}

int platformFileKind(int, int64_t *) {
    errno = ENOSYS;
    return -1;
}

int64_t platformReadAt(int, void *, int64_t, int64_t) {
    errno = ENOSYS;
    return -1;
}

int64_t platformWriteAt(int, const void *, int64_t, int64_t) {
    errno = ENOSYS;
    return -1;
}
