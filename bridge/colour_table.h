// The colour table a header may carry (palette images): its kind in bytes
// 532 and 533, its entry count in bytes 536 to 539. An IGDS table holds
// 8-bit red, green and blue, 3 bytes an entry, from byte 768; an
// Environ-V table 16-bit slot, red, green and blue, 8 bytes an entry,
// from byte 1024, its intensities scaled so that the brightest is 255.
#ifndef INGRRLE_BRIDGE_COLOUR_TABLE_H
#define INGRRLE_BRIDGE_COLOUR_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"

enum {
    COLOUR_TABLE_KIND_AT = 532,
    COLOUR_TABLE_COUNT_AT = 536,
    COLOUR_TABLE_NONE = 0,
    COLOUR_TABLE_IGDS = 1,
    COLOUR_TABLE_ENVIRON_V = 2,
    IGDS_TABLE_AT = 768,
    IGDS_ENTRY_SIZE = 3,
    ENVIRON_V_TABLE_AT = 1024,
    ENVIRON_V_ENTRY_SIZE = 8,
    // The most header bytes a table of 256 entries of either kind reaches.
    COLOUR_TABLE_HEADER_BYTES = ENVIRON_V_TABLE_AT + 256 * ENVIRON_V_ENTRY_SIZE
};

// Fills info->colourCount and colourTable from the first `count` bytes of
// a header of info->headerLength bytes (all of it, or
// COLOUR_TABLE_HEADER_BYTES when longer); a table is only taken for an
// 8-bit single-sample type, which then reads as palette. IHL_UNSUPPORTED
// for a table of an unknown kind, one that runs past the header, or one
// whose slots pass 255.
int32_t readColourTable(const uint8_t *header, size_t count, IhlInfo *info, IhlError *error);

#endif
