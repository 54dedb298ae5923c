/*
 * Takes the size and SHA-256 of files through their open descriptors. commitWithDigest hashes an
 * output before committing it and passes both values on only once the commit has succeeded;
 * existingFileDigest opens a path itself and shares the same reading loop, descriptorDigest. A
 * size of -1 with an empty digest means that nothing was hashed.
 */
#include "converter/written_output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "converter/convert.h"
#include "converter/sha256.h"
#include "platform/platform_files.h"

namespace {

std::string hexOf(const uint8_t *bytes, size_t count) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 15];
    }
    return hex;
}

}  // namespace

bool descriptorDigest(int fd, int64_t *size, std::string *digest) {
    Sha256 hash;
    sha256Start(&hash);
    std::vector<uint8_t> buffer(256 * 1024);
    int64_t offset = 0;
    for (;;) {
        // A short read is not taken for the end: the offset advances by what arrived, and only a
        // read of 0 bytes stops the loop.
        const int64_t got = platformReadAt(fd, buffer.data(), static_cast<int64_t>(buffer.size()), offset);
        if (got < 0) return false;
        if (got == 0) break;
        sha256Add(&hash, buffer.data(), static_cast<size_t>(got));
        offset += got;
    }
    uint8_t bytes[SHA256_BYTES];
    sha256Finish(&hash, bytes);
    *size = offset;
    *digest = hexOf(bytes, sizeof bytes);
    return true;
}

void commitWithDigest(IhlOutput *output, const std::string &name, bool digest, Outcome *outcome) {
    outcome->writtenSize = -1;
    outcome->writtenSha256.clear();
    int64_t size = -1;
    std::string sha256;
    // A failed read returns before the commit. On success outcome->ok keeps the value the caller
    // gave it.
    if (digest && ihlOutputIsFile(output) && !descriptorDigest(output->fd, &size, &sha256)) {
        outcome->ok = false;
        outcome->message = name + ": cannot read the output back to hash it: " + strerror(errno);
        outcome->fileSystem = true;
        outcome->systemError = errno;
        return;
    }
    IhlError error;
    if (ihlOutputCommit(output, &error) != IHL_OK) {
        outcome->ok = false;
        outcome->message = name + ": " + error.message;
        outcome->fileSystem = error.systemError != 0 || error.code == IHL_SYSTEM_ERROR;
        outcome->systemError = error.systemError;
        return;
    }
    outcome->writtenSize = size;
    outcome->writtenSha256 = sha256;
}

bool existingFileDigest(const std::string &path, int64_t *size, std::string *digest) {
    *size = -1;
    digest->clear();
    const int fd = platformOpenForReading(path.c_str());  // never waits for a FIFO's writer
    if (fd < 0) return false;
    int64_t ignored = 0;
    const int kind = platformFileKind(fd, &ignored);
    // Other kinds skip the hashing and count as hashed; a negative kind does too, and fails at the
    // return instead.
    const bool hashed = kind != PLATFORM_REGULAR_FILE || descriptorDigest(fd, size, digest);
    // close may overwrite errno, which the caller reads after a failure.
    const int failure = errno;
    close(fd);
    errno = failure;
    return kind >= 0 && hashed;
}
