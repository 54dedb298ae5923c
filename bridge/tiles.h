/*
 * Tiled files: header type 0x0908 with data type 65, the image cut into
 * square tiles of one data type, which the directory names. Tiles of type
 * 9 are decoded as below; tiles of the types the layer decodes itself go
 * through sample_tiles.h into the same band. Behind the header stands a tile
 * directory; each type-9 tile is decoded on its own by the module, through a view
 * that puts a type-9 header of the tile's width and height in front of the
 * tile's bytes, and the tiles of one tile row are put side by side in a band
 * of rows. The band is the only image memory: one row of tiles, at one bit
 * per pixel for type 9, in the tile type's samples for others.
 *
 * Directory, all little-endian, offsets from its first byte:
 *   +0  application type (16 bit)    +2  sub-type (16 bit)
 *   +4  words to follow (32 bit): the directory is 8 + 2 x that many bytes
 *   +8  packet version  +10 identifier  +16 properties
 *   +18 the tiles' data type (16 bit)
 *   +120 tile size in pixels (32 bit)
 *   +128 one item per tile, row-major: start, allocated, used (32 bit each);
 *        a start counts from the end of the header, 0 marks a tile that is
 *        not stored (read as background: no file we have shows one).
 * Edge tiles are cropped to what is left of the image in both directions.
 * With the header's scannable flag at 1, every tile line has a four-word
 * line header in front of it, as a strip line would.
 */
#ifndef INGRRLE_BRIDGE_TILES_H
#define INGRRLE_BRIDGE_TILES_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "module/format/raster_format.h"
#include "module/interface/ingrrle.h"

enum {
    TILE_DIRECTORY_PREFIX = 8, /* bytes that give the directory's length */
    TILE_DIRECTORY_ITEMS_AT = 128,
    TILE_ITEM_SIZE = 12,
    TILE_VIEW_HEADER_SIZE = WRITTEN_HEADER_SIZE /* the type-9 header in front of a tile */
};

typedef struct TileItem {
    uint32_t start;  /* from the end of the header; 0: not stored */
    uint32_t allocated;
    uint32_t used;   /* bytes of run data */
} TileItem;

/* What the header and the directory say, checked against the file size. */
typedef struct TileDirectory {
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t lineHeaders;      /* the header's scannable flag, 0 or 1 */
    uint8_t orientation;      /* header byte 194, carried into every view */
    int64_t headerLength;     /* bytes of the header; starts count from here */
    int64_t directoryLength;  /* bytes of the directory behind the header */
    int64_t fileSize;
    int32_t tileSize;
    int32_t tilesAcross;
    int32_t tilesDown;
    int32_t tileCount;        /* tilesAcross x tilesDown */
    int32_t tileType;         /* the tiles' data type */
    TileItem *tiles;          /* tileCount items, owned; tileDirectoryRelease */
} TileDirectory;

/* A tile's place in the image, cropped at the right and bottom edges. */
typedef struct TileRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} TileRect;

/* Length of the directory from its first TILE_DIRECTORY_PREFIX bytes,
   checked to fit in a file of fileSize bytes behind a header of
   headerLength bytes. count is how many directory bytes the caller has
   (fewer than the prefix: the file ends inside it). */
int32_t tileDirectoryLength(const uint8_t *prefix, size_t count, int64_t headerLength, int64_t fileSize,
                            int64_t *directoryLength, IhlError *error);

/* Reads and checks the directory: header (its first 512 bytes at least,
   data type 65), directory (directoryCount bytes, all of it) and the file
   size. On success the directory owns its item list; on failure nothing is
   held and error says what is wrong (IHL_BAD_TILES, or FLT_NO_MEMORY). */
int32_t tileDirectoryParse(const uint8_t *header, size_t headerCount, const uint8_t *directory,
                           size_t directoryCount, int64_t fileSize, TileDirectory *result, IhlError *error);
/* Frees the item list; safe on a zeroed or already released directory. */
void tileDirectoryRelease(TileDirectory *directory);

/* Place of tile (column, row); both must be inside the tile grid. */
TileRect tileRect(const TileDirectory *directory, int32_t column, int32_t row);
/* 1 when the tile's data are in the file, 0 for a tile not stored. */
int32_t tileIsStored(const TileDirectory *directory, int32_t index);
/* Absolute file offset and length of a stored tile's run data. */
void tileByteRange(const TileDirectory *directory, int32_t index, int64_t *offset, int64_t *length);
/* The type-9 header of a view of run data: the header the module writes
   for an image of width x height, with the given scannable flag and
   orientation. A tile's view and a band of a strip file's rows both begin
   with one. */
void runViewHeader(int32_t width, int32_t height, int32_t lineHeaders, uint8_t orientation,
                   uint8_t header[TILE_VIEW_HEADER_SIZE]);
/* The type-9 header of a tile's view: runViewHeader for the tile's width
   and height, with the file's scannable flag and orientation. */
void tileViewHeader(const TileDirectory *directory, const TileRect *rect, uint8_t header[TILE_VIEW_HEADER_SIZE]);

/* One row of tiles, decoded: rowCount rows of rowBytes bytes, stride bytes
   apart, from image row firstRow on. Bits past the image width are 0. Rows
   start on cache lines, so that threads decoding columns that start on one
   share none of the band's lines. */
enum { TILE_BAND_ALIGN = 64 };
typedef struct TileBand {
    uint8_t *rows;           /* aligned to TILE_BAND_ALIGN bytes */
    size_t rowBytes;         /* a row of the image in the tile type's samples */
    size_t stride;           /* rowBytes rounded up to TILE_BAND_ALIGN */
    int32_t capacityRows;    /* min(tileSize, imageHeight) */
    int32_t tileRow;         /* the tile row held, -1 before the first */
    int32_t firstRow;
    int32_t rowCount;
} TileBand;

/* Fills the band's sizes, allocating nothing: IHL_IMPLAUSIBLE for a band
   past 256 MiB. */
int32_t tileBandPlan(TileBand *band, const TileDirectory *directory, IhlError *error);
/* Allocates a planned band's rows, once: FLT_NO_MEMORY when short. */
int32_t tileBandAllocate(TileBand *band, IhlError *error);
/* Both at once. */
int32_t tileBandInit(TileBand *band, const TileDirectory *directory, IhlError *error);
void tileBandRelease(TileBand *band);
/* Makes the band the one of tile row `tileRow`; its rows are cleared by
   the decoding of their columns. */
void tileBandStart(TileBand *band, const TileDirectory *directory, int32_t tileRow);
/* Puts one decoded tile line (width pixels, pixel 0 in the top bit) into
   band row rowInTile at image column x. Tiles of a band go left to right. */
void tileBandPlace(TileBand *band, int32_t x, int32_t rowInTile, const uint8_t *bits, int32_t width);

/*
 * How a tile's view reaches the module: attach makes a name that hostOpen
 * opens as `header` (TILE_VIEW_HEADER_SIZE bytes) followed by `length` bytes
 * of the file from `offset` (the data of tile `index`), and writes it to
 * name (capacity bytes); detach forgets it. freePalette gives back the
 * palette fltLoad made. attach returns IHL_OK or a failure code with error
 * filled.
 */
typedef struct TileViewSource {
    void *user;
    int32_t (*attach)(void *user, int32_t index, const uint8_t *header, int64_t offset, int64_t length, char *name,
                      size_t capacity, IhlError *error);
    void (*detach)(void *user, const char *name);
    void (*freePalette)(void *user, FltPalette palette);
    /* Makes a name that hostOpen opens as the bytes `read` gives from the
       position `seek` sets (readerUser is handed to both); detach forgets
       it. For the view of a whole row of tiles held in memory. */
    int32_t (*attachReader)(void *user, int64_t (*read)(void *readerUser, void *buffer, int64_t count),
                            int32_t (*seek)(void *readerUser, int64_t offset), void *readerUser, char *name,
                            size_t capacity, IhlError *error);
} TileViewSource;

/* Decodes tile row `tileRow` into the band, each stored tile through
   fltLoad on its view. A tile whose runs end early or pass its width gives
   IHL_BAD_TILES naming the tile; other failures of the module pass up with
   a message. */
int32_t tileBandDecode(TileBand *band, const TileDirectory *directory, int32_t tileRow,
                       const TileViewSource *source, IhlError *error);
/* Clears the band under columns firstColumn to endColumn - 1 of the row of
   tiles the band was started for (tileBandStart) and decodes their tiles.
   Both ends must start on a whole byte of the row (or be the row's ends):
   such ranges share no byte, so they may be decoded at once on threads of
   their own. */
int32_t tileBandDecodeColumns(TileBand *band, const TileDirectory *directory, int32_t firstColumn,
                              int32_t endColumn, const TileViewSource *source, IhlError *error);

/*
 * A row of tiles whose stored tiles are all in memory can be decoded by one
 * fltLoad instead of one for each tile: a view of the row's tiles as one
 * type-9 image of the row's width. Its lines are the tiles' lines side by
 * side, tile line after tile line, joined by a foreground run of 0 pixels
 * (every tile line ends with a background run and begins with one), without
 * the tiles' line headers; a tile not stored gives background runs. The
 * module then hands over whole rows, once for each row of the band, where
 * a tile at a time costs it a set-up for each tile and a row for each of
 * its lines. The tile lines are found by following their runs, by the
 * rules the module decodes them by, so that a tile whose runs end early
 * or pass its width fails the row exactly as its own load would.
 */
typedef struct TileColumnRuns {
    const uint8_t *words;  /* the tile's run data; null for a tile not stored */
    int64_t count;         /* words */
    int64_t cursor;        /* the word its next line starts at */
    uint32_t width;
} TileColumnRuns;

typedef struct TileRowBytes {
    const uint8_t *bytes;     /* the stored tiles of the row, one after another */
    const int64_t *tileAt;    /* where each column's bytes start in `bytes`, tilesAcross items */
    TileColumnRuns *columns;  /* room for tilesAcross items, used while decoding */
} TileRowBytes;

/* Decodes tile row `tileRow` into the band by one fltLoad on the view of
   the row in `data`. Faults are reported as tileBandDecode reports them,
   naming the first tile from the left that fails. */
int32_t tileBandDecodeInMemory(TileBand *band, const TileDirectory *directory, int32_t tileRow,
                               const TileRowBytes *data, const TileViewSource *source, IhlError *error);

#endif /* INGRRLE_BRIDGE_TILES_H */
