/*
 * Opens an input once, reads its first bytes and sets down what they show, so that a later refusal
 * can name the file's kind. openInputFile succeeds for any readable, non-empty regular file, even
 * one of unknown kind; encodeRefusal then tells from the recorded result whether encode takes it.
 * On success the stream stays open and the caller must close it.
 */
#include "converter/input_file.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include "converter/image_format_lists.h"
#include "platform/platform_files.h"
#include "module/format/raster_format.h"

namespace {

bool startsWith(const InputFile *input, const char *text, size_t length) {
    // The length test comes first, so a file shorter than the signature never has unread head
    // bytes compared.
    return input->headBytes >= length && memcmp(input->head, text, length) == 0;
}

// Kinds encode does not read, named so that a refusal says what the file is.
const char *otherKindName(const InputFile *input) {
    const uint8_t *h = input->head;
    const size_t n = input->headBytes;
    if (n >= 2 && loadLe16(h) == HEADER_TYPE_CODE) return "an Intergraph raster (decode converts it)";
    if (startsWith(input, "%PDF-", 5)) return "a PDF document";
    if (startsWith(input, "GIF87a", 6) || startsWith(input, "GIF89a", 6)) return "a GIF image";
    if (startsWith(input, "\xff\xd8\xff", 3)) return "a JPEG image";
    if (startsWith(input, "BM", 2)) return "a BMP image";
    // Bytes 4 to 7 hold the RIFF chunk's size, which varies, so the two tags are compared around
    // them.
    if (n >= 12 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WEBP", 4) == 0) return "a WebP image";
    return nullptr;
}

std::string leadingBytes(const InputFile *input) {
    std::string text;
    for (size_t i = 0; i < input->headBytes && i < 8; ++i) {
        char hex[4];
        // The longest piece is a space, two digits and the NUL, which just fills the four bytes.
        snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", input->head[i]);
        text += hex;
    }
    return text;
}

void recognise(InputFile *input) {
    input->imageFormat = formatForContent(input->head, input->headBytes);
    if (input->imageFormat != nullptr) {
        input->found = "a " + formatName(input->imageFormat) + " image";
        return;
    }
    const char *name = otherKindName(input);
    input->found = name != nullptr ? name : "a file of unknown kind (it starts with bytes " + leadingBytes(input) + ")";
}

}  // namespace

bool openInputFile(const std::string &path, InputFile *input, std::string *error) {
    // A stream still open here would be lost, so close an input before using it again.
    input->file = nullptr;
    input->headBytes = 0;
    input->imageFormat = nullptr;
    input->found.clear();
    input->systemError = 0;
    input->file = platformOpenStreamForReading(path.c_str());
    if (input->file == nullptr) {
        input->systemError = errno;
        *error = errno == EISDIR ? "is a folder" : std::string("cannot open: ") + strerror(errno);
        return false;
    }
    // glibc ignores the size asked for unless the buffer is given too.
    input->buffer.resize(INPUT_BUFFER_SIZE);
    // Must precede the first read, and the vector must not be resized while the stream is open.
    setvbuf(input->file, input->buffer.data(), _IOFBF, input->buffer.size());
    // What was opened, not what the name meant a moment ago.
    int64_t size = 0;
    const int kind = platformFileKind(fileno(input->file), &size);
    if (kind < 0) {
        input->systemError = errno;
        *error = std::string("cannot open: ") + strerror(errno);
    } else if (kind == PLATFORM_FOLDER) {
        input->systemError = EISDIR;
        *error = "is a folder";
    } else if (kind != PLATFORM_REGULAR_FILE) {
        *error = "is not a regular file";
    } else if (size == 0) {
        *error = "is empty";
    } else {
        input->headBytes = fread(input->head, 1, sizeof input->head, input->file);
        // A short read is no error: a 5-byte file gives headBytes 5. Rewinding lets the next
        // reader start at the signature again.
        if (!ferror(input->file) && fseek(input->file, 0, SEEK_SET) == 0) {
            recognise(input);
            return true;
        }
        input->systemError = errno;
        *error = std::string("cannot read: ") + strerror(errno);
    }
    closeInputFile(input);
    return false;
}

// Clearing the pointer makes a second call harmless.
void closeInputFile(InputFile *input) {
    if (input->file != nullptr) fclose(input->file);
    input->file = nullptr;
}

std::string encodeRefusal(const InputFile *input) {
    if (input->imageFormat != nullptr) return "";
    return input->found + "; encode reads " + listFormats(FormatSet::Read, FormatWords::Names, ", ", " and ");
}
