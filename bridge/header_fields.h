// The header fields the module leaves to its hosts: resolution and
// orientation (bytes 192 to 194) and the transformation matrix (bytes 56 to
// 183); and what the leading bytes of a refused file show.
#ifndef INGRRLE_BRIDGE_HEADER_FIELDS_H
#define INGRRLE_BRIDGE_HEADER_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"

// A zero matrix and the identity both say "no georeferencing"
// (georeference.cpp).
bool matrixIsZeroOrIdentity(const double *matrix);
// Fills info from the first HEADER_READ_SIZE bytes of a file.
void readHeaderFields(const uint8_t *header, int64_t fileSize, IhlInfo *info);
// Fills info's pixel fields (pixelType to rowBytes) from the table's record
// of pixelType and info->width; all 0 for a type whose layout is unknown.
void describePixels(IhlInfo *info, int32_t pixelType);
// The most rows the file's size leaves room for behind the header: every
// line takes at least one run word (five words with line headers), and two
// more for every 65535 pixels of width past the first.
int64_t mostRowsFileCanHold(const IhlInfo *info);
// What count leading bytes of a file refused by the module show, as a
// message and a result: the module's own code, or IHL_UNSUPPORTED for a
// file of another kind.
int32_t explainRefusedHeader(const uint8_t *bytes, size_t count, int32_t moduleResult, IhlError *error);
// What a probe makes of a file from the module's answer to fltInfo and the
// first `got` (of HEADER_READ_SIZE) bytes of a file of fileSize bytes (-1:
// unknown): IHL_OK with info filled for a strip file, or for a tiled header
// (info->dataType DATA_TYPE_TILED) whose directory is the caller's to read;
// else the refusal, with the message every host shows.
int32_t judgeProbedHeader(int32_t probed, const uint8_t *header, int32_t got, int64_t fileSize, IhlInfo *info,
                          IhlError *error);
// The resolution, orientation and matrix the options ask for, written over a
// header of WRITTEN_HEADER_SIZE bytes.
void fillWrittenFields(uint8_t *header, const IhlWriteOptions *options);

#endif
