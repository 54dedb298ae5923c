// Image inputs as encode meets them: opened once, recognised by their
// leading bytes (never by their names), and described in plain words when
// they are not an image encode reads. (Intergraph inputs are the host
// layer's to open and explain.)
#ifndef INGRRLE_CONVERTER_INPUT_FILE_H
#define INGRRLE_CONVERTER_INPUT_FILE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "converter/image_format.h"

enum {
    INPUT_HEAD_SIZE = 16,  // enough for every signature we know
    INPUT_BUFFER_SIZE = 256 * 1024,
};

struct InputFile {
    FILE *file;  // open for reading, at offset 0
    // The stream's buffer: large reads, as for writing. It must outlive the
    // stream: a reader that takes the stream over takes the buffer too.
    std::vector<char> buffer;
    uint8_t head[INPUT_HEAD_SIZE];
    size_t headBytes;                // fewer than INPUT_HEAD_SIZE for a short file
    const ImageFormat *imageFormat;  // null when it is not an image we read
    std::string found;               // what it is, for messages: "a GIF image"
    int systemError;                 // errno when opening or reading failed, else 0
};

// Opens and recognises a file. Refuses, saying so, what cannot be read at
// all: a missing file, a folder, an empty file.
bool openInputFile(const std::string &path, InputFile *input, std::string *error);
void closeInputFile(InputFile *input);

// Why encode refuses the input; empty when it is an image encode reads.
std::string encodeRefusal(const InputFile *input);

#endif
