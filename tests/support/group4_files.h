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

#endif
