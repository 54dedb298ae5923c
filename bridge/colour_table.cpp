/*
 * Turns the colour table in a raster header into 8-bit palette entries in the caller's IhlInfo.
 * readColourTable first empties the palette, then leaves quietly where no table applies, and
 * otherwise hands the header to the reader for its kind. Both readers check the table's size
 * against the same limit before touching its entries, and set colourCount only once the whole
 * table is read. The image's colour turns to palette only after such a success, so info must
 * already hold its sample layout and header length.
 */
#include "bridge/colour_table.h"

#include <string.h>

#include "bridge/messages.h"
#include "module/format/raster_format.h"

namespace {

bool takesColourTable(const IhlInfo *info) {
    return info->samplesPerPixel == 1 && info->bitsPerSample == 8;
}

int32_t failTable(IhlError *error, const char *kind, uint32_t entries, int32_t headerLength, int64_t needed) {
    return failWith(error, IHL_UNSUPPORTED, 0,
                    "its %s colour table of %u entries needs %lld header bytes, but the header has %d", kind,
                    entries, static_cast<long long>(needed), headerLength);
}

int32_t readIgds(const uint8_t *header, uint32_t entries, int32_t limit, IhlInfo *info, IhlError *error) {
    // Widened to 64 bits before multiplying, since the entry count comes straight from the header
    // and could wrap a 32-bit product past the check below.
    const int64_t needed = IGDS_TABLE_AT + static_cast<int64_t>(entries) * IGDS_ENTRY_SIZE;
    if (entries > 256 || needed > limit) return failTable(error, "IGDS", entries, limit, needed);
    for (uint32_t i = 0; i < entries; ++i) memcpy(info->colourTable[i], header + IGDS_TABLE_AT + IGDS_ENTRY_SIZE * i, 3);
    info->colourCount = static_cast<int32_t>(entries);
    return IHL_OK;
}

int32_t readEnvironV(const uint8_t *header, uint32_t entries, int32_t limit, IhlInfo *info, IhlError *error) {
    const int64_t needed = ENVIRON_V_TABLE_AT + static_cast<int64_t>(entries) * ENVIRON_V_ENTRY_SIZE;
    if (entries > 256 || needed > limit) return failTable(error, "Environ-V", entries, limit, needed);
    // Intensities are on a scale of the writer's own (12 or 16 bits): the
    // brightest of all three is taken as full.
    uint32_t brightest = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = header + ENVIRON_V_TABLE_AT + ENVIRON_V_ENTRY_SIZE * i;
        for (int c = 1; c <= 3; ++c)
            if (loadLe16(entry + 2 * c) > brightest) brightest = loadLe16(entry + 2 * c);
    }
    // One past the highest slot named, not the number of entries: two entries for slots 0 and 9
    // give 10, and the slots between stay black from the caller's memset. Where a slot is named
    // twice, the later entry wins.
    int32_t count = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = header + ENVIRON_V_TABLE_AT + ENVIRON_V_ENTRY_SIZE * i;
        const uint32_t slot = loadLe16(entry);
        if (slot > 255) {
            return failWith(error, IHL_UNSUPPORTED, 0, "its Environ-V colour table names slot %u; 255 is the last",
                            slot);
        }
        for (int c = 0; c < 3; ++c) {
            const uint32_t value = loadLe16(entry + 2 + 2 * c);
            // Rounds to nearest: with a brightest of 4095, 2048 gives (522240 + 2047) / 4095 =
            // 128. An all-black table would otherwise divide by zero.
            info->colourTable[slot][c] = static_cast<uint8_t>(brightest == 0 ? 0 : (value * 255u + brightest / 2) / brightest);
        }
        if (static_cast<int32_t>(slot) + 1 > count) count = static_cast<int32_t>(slot) + 1;
    }
    info->colourCount = count;
    return IHL_OK;
}

}  // namespace

int32_t readColourTable(const uint8_t *header, size_t count, IhlInfo *info, IhlError *error) {
    info->colourCount = 0;
    memset(info->colourTable, 0, sizeof info->colourTable);
    if (count < COLOUR_TABLE_COUNT_AT + 4) return IHL_OK;  // a header of one block has none
    const uint32_t kind = loadLe16(header + COLOUR_TABLE_KIND_AT);
    const uint32_t entries = loadLe32(header + COLOUR_TABLE_COUNT_AT);
    // Tested before the kind is judged, so an unknown kind is an error only where the table would
    // be used.
    if (kind == COLOUR_TABLE_NONE || entries == 0 || !takesColourTable(info)) return IHL_OK;
    // The header's bytes at hand: all of it, or as far as any table reaches.
    const int32_t limit = static_cast<int64_t>(count) < info->headerLength ? static_cast<int32_t>(count) : info->headerLength;
    int32_t result;
    if (kind == COLOUR_TABLE_IGDS) {
        result = readIgds(header, entries, limit, info, error);
    } else if (kind == COLOUR_TABLE_ENVIRON_V) {
        result = readEnvironV(header, entries, limit, info, error);
    } else {
        return failWith(error, IHL_UNSUPPORTED, 0, "its colour table is of kind %u, which the format does not define",
                        kind);
    }
    if (result == IHL_OK && info->colourCount > 0) info->colour = IHL_COLOUR_PALETTE;
    return result;
}
