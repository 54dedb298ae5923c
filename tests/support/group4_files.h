// Type-24 (Group 4) files for the converter's tests, coded by the
// converter's own encoder: the stream of some rows, and a strip file
// holding it as the format stores it.
#ifndef INGRRLE_TESTS_SUPPORT_GROUP4_FILES_H
#define INGRRLE_TESTS_SUPPORT_GROUP4_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/tiled_writer.h"

// One Group 4 stream of the rows (packed, 1 for black), most significant
// bit first.
Bytes group4Stream(const std::vector<Bytes> &rows, int32_t width);
// The bytes with each one's bit order reversed (type 24 stores the least
// significant bit first).
Bytes bitsReversed(Bytes bytes);
// A type-24 strip file: our header retyped, the stream as type 24 stores
// it, then `padding` zero bytes, as real files may carry.
Bytes group4File(const std::vector<Bytes> &rows, int32_t width, const Bytes &stream, size_t padding);
// Whole files, for tests: false when the file cannot be written; an empty
// result when it cannot be read.
bool writeWholeFile(const std::string &path, const Bytes &bytes);
Bytes readWholeFile(const std::string &path);
// How many rows differ, and the first that does ("" when none): a readable
// failure.
std::string differences(const std::vector<Bytes> &got, const std::vector<Bytes> &expected);
// The rows of a binary PBM (1 black), the bits past the width cleared.
std::vector<Bytes> pbmRows(const Bytes &pbm, int32_t width, int32_t height);
// A PDF's Group 4 image stream: the bytes between "stream" and "endstream"
// after its /CCITTFaxDecode; empty when there is none.
Bytes pdfImageStream(const Bytes &pdf);
// Whether poppler's pdfimages and pdftoppm are installed, and the first
// image of a PDF as pdfimages decodes it (a 1-bit image as PBM; no rows
// when it fails).
bool popplerInstalled();
std::vector<Bytes> pdfImageRows(const std::string &path, int32_t width, int32_t height);

#endif
