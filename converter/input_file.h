// Inputs as the converter meets them: opened once, recognised by their
// leading bytes (never by their names), and described in plain words when
// they are not what a command reads.
#ifndef INGRRLE_CONVERTER_INPUT_FILE_H
#define INGRRLE_CONVERTER_INPUT_FILE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "converter/image_format.h"

enum { INPUT_HEAD_SIZE = 536 };  // as much as the module's probe reads

enum class InputKind {
    IntergraphType9,  // an Intergraph raster the module reads
    OtherIntergraph,  // an Intergraph raster of another data type or kind
    Image,            // an image of a format in IMAGE_FORMATS
    Other             // anything else
};

struct InputFile {
    FILE *file;       // open for reading, at offset 0
    int64_t size;     // bytes
    uint8_t head[INPUT_HEAD_SIZE];
    size_t headBytes;  // fewer than INPUT_HEAD_SIZE for a short file
    InputKind kind;
    const ImageFormat *imageFormat;  // for InputKind::Image
    std::string found;               // what it is, for messages: "a GIF image"
};

// Opens and recognises a file. Refuses, saying so, what cannot be read at
// all: a missing file, a folder, an empty file.
bool openInputFile(const std::string &path, InputFile *input, std::string *error);
void closeInputFile(InputFile *input);

// Why a decode refuses the input (empty when it is a type-9 raster whose
// header is whole), and the same for encode (empty when it is an image
// encode reads).
std::string decodeRefusal(const InputFile *input);
std::string encodeRefusal(const InputFile *input);

// Bytes before the run data, and the rows a file of `size` bytes can hold
// at most: every line takes at least one 16-bit run, five words with line
// headers.
uint32_t intergraphHeaderLength(const InputFile *input);
int64_t mostRowsFileCanHold(const InputFile *input);
// The header's device resolution in dots per inch; 0 when it holds none.
double intergraphDpi(const InputFile *input);

#endif
