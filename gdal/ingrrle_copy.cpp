// CreateCopy: a source into a new file of any type the layer writes (the
// TYPE creation option; by default the type that holds the source), through the host
// layer's safe output for files of the operating system, through a
// temporary file beside the target that is renamed into place only when
// complete in GDAL's virtual file systems (or, where the target's file
// system cannot rename, one made in memory and then copied in), so that a
// failed or cancelled copy leaves nothing behind.
#include "gdal/ingrrle_driver.h"

#include "cpl_string.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

// Results of our row source, passed back unchanged by the layer.
enum { COPY_CANCELLED = -2001, COPY_SOURCE_FAILED = -2002 };

// Source rows are read this many bytes of 8-bit pixels at a time.
constexpr size_t SOURCE_CHUNK_BYTES = 1 << 20;
// TILED=YES without BLOCKSIZE.
constexpr long DEFAULT_TILE_SIZE = 256;

struct CopySource {
    GDALRasterBand *band;
    // Samples copied as they are (every type but 9 and 24): the source's
    // bands read as rowType, interleaved, rowBytes a row.
    bool samples = false;
    GDALDataset *dataset = nullptr;
    int bandCount = 1;
    GDALDataType rowType = GDT_Byte;
    size_t rowBytes = 0;
    int32_t width;
    int32_t height;
    uint8_t foreground[256];    // 1 for the source values that become bit 1
    std::vector<uint8_t> chunk; // 8-bit rows chunkFirst to chunkFirst + chunkRows - 1
    int32_t chunkFirst;
    int32_t chunkRows;
    int32_t chunkCapacity;
    GDALProgressFunc progress;
    void *progressData;
};

// Luminance of 8-bit RGB with alpha laid on white, as the converter does.
int luminance(int red, int green, int blue, int alpha) {
    const int grey = (77 * red + 150 * green + 29 * blue + 128) >> 8;
    return (grey * alpha + 255 * (255 - alpha) + 127) / 255;
}

bool isOneBit(GDALRasterBand *band) {
    const char *bits = band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    return bits != nullptr && atoi(bits) == 1;
}

// Whether every value of a source without a colour table comes to 0 or 1
// once GDAL converts it to Byte (rounded, negatives clamped to 0): what
// gdal_rasterize, masks and numpy's 0/1 arrays give. Reads the band once.
bool holdsOnlyZeroAndOne(GDALRasterBand *band) {
    if (band->GetColorTable() != nullptr || GDALDataTypeIsComplex(band->GetRasterDataType())) return false;
    double range[2] = {0, 0};
    // A band of no valid values fails: not 0/1 then, and no error left behind.
    CPLErrorStateBackuper keepLastError;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    return band->ComputeRasterMinMax(FALSE, range) == CE_None && range[1] < 1.5;
}

// Which source values become foreground, and which colour bit value 0 is.
// A one-bit source is taken as it is (0 stays 0), with its colour table,
// when it has one, deciding which value is the lighter; so is a source of
// 0 and 1 alone, 1 the foreground; any other source is reduced by luminance
// against the threshold.
void chooseForeground(GDALRasterBand *band, int threshold, CopySource *source, IhlWriteOptions *options) {
    const GDALColorTable *colours = band->GetColorTable();
    if (isOneBit(band) || holdsOnlyZeroAndOne(band)) {
        for (int value = 0; value < 256; ++value) source->foreground[value] = value != 0;
        const GDALColorEntry *zero = colours ? colours->GetColorEntry(0) : nullptr;
        if (zero != nullptr) {
            options->zeroColour[0] = static_cast<uint8_t>(zero->c1);
            options->zeroColour[1] = static_cast<uint8_t>(zero->c2);
            options->zeroColour[2] = static_cast<uint8_t>(zero->c3);
        }
        return;
    }
    for (int value = 0; value < 256; ++value) {
        int level = value;
        if (colours != nullptr) {
            const GDALColorEntry *entry = colours->GetColorEntry(value);
            level = entry ? luminance(entry->c1, entry->c2, entry->c3, entry->c4) : 255;
        }
        source->foreground[value] = level < threshold;
    }
}

bool readChunk(CopySource *source, int32_t first) {
    int32_t rows = source->height - first;
    if (rows > source->chunkCapacity) rows = source->chunkCapacity;
    if (source->samples) {
        const int sampleBytes = GDALGetDataTypeSizeBytes(source->rowType);
        if (source->dataset->RasterIO(GF_Read, 0, first, source->width, rows, source->chunk.data(), source->width,
                                      rows, source->rowType, source->bandCount, nullptr,
                                      static_cast<GSpacing>(sampleBytes) * source->bandCount,
                                      static_cast<GSpacing>(source->rowBytes), sampleBytes, nullptr) != CE_None)
            return false;
        source->chunkFirst = first;
        source->chunkRows = rows;
        return true;
    }
    if (source->band->RasterIO(GF_Read, 0, first, source->width, rows, source->chunk.data(), source->width, rows,
                               GDT_Byte, 0, 0, nullptr) != CE_None)
        return false;
    source->chunkFirst = first;
    source->chunkRows = rows;
    return true;
}

void packRow(const uint8_t *pixels, int32_t width, const uint8_t foreground[256], uint8_t *row) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t *p = pixels + x;
        row[x >> 3] = static_cast<uint8_t>(foreground[p[0]] << 7 | foreground[p[1]] << 6 | foreground[p[2]] << 5 |
                                           foreground[p[3]] << 4 | foreground[p[4]] << 3 | foreground[p[5]] << 2 |
                                           foreground[p[6]] << 1 | foreground[p[7]]);
    }
    if (x < width) {
        const int32_t index = x >> 3;
        uint8_t last = 0;
        for (int32_t bit = 0; x < width; ++x, ++bit) last = static_cast<uint8_t>(last | foreground[pixels[x]] << (7 - bit));
        row[index] = last;
    }
}

int32_t supplyRow(void *user, int32_t rowIndex, uint8_t *row) {
    CopySource *source = static_cast<CopySource *>(user);
    if (rowIndex < source->chunkFirst || rowIndex >= source->chunkFirst + source->chunkRows) {
        if (!source->progress(static_cast<double>(rowIndex) / source->height, nullptr, source->progressData))
            return COPY_CANCELLED;
        if (!readChunk(source, rowIndex)) return COPY_SOURCE_FAILED;
    }
    if (source->samples) {
        memcpy(row, source->chunk.data() + static_cast<size_t>(rowIndex - source->chunkFirst) * source->rowBytes,
               source->rowBytes);
        return 1;
    }
    const size_t offset = static_cast<size_t>(rowIndex - source->chunkFirst) * static_cast<size_t>(source->width);
    packRow(source->chunk.data() + offset, source->width, source->foreground, row);
    return 1;
}

bool parseWhole(const char *text, long low, long high, long *value) {
    char *end = nullptr;
    errno = 0;
    const long parsed = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// THRESHOLD and RESOLUTION, checked; false (with the error reported) when
// either is unusable.
// The resolution GDAL's TIFF reader states (and GDAL keeps in .aux.xml
// files beside its PNG and JPEG files), as whole dots
// per inch the header can hold; 0 when none is stated, or only an aspect
// ratio (unit 1), or one out of range. Without a unit, TIFF's own default,
// the inch.
double statedTiffTagResolution(GDALDataset *sourceDataset) {
    const char *text = sourceDataset->GetMetadataItem("TIFFTAG_XRESOLUTION");
    if (text == nullptr) return 0;
    const char *unitText = sourceDataset->GetMetadataItem("TIFFTAG_RESOLUTIONUNIT");
    const int unit = unitText != nullptr ? atoi(unitText) : 2;
    const double perUnit = CPLAtof(text);
    const double dpi = unit == 2 ? perUnit : unit == 3 ? perUnit * 2.54 : 0;
    const double whole = floor(dpi + 0.5);
    return whole >= 1 && whole <= IHL_MAX_STORED_DPI ? whole : 0;
}

bool readOptions(char **creationOptions, GDALDataset *sourceDataset, int *threshold, double *dpi) {
    long value = IHL_DEFAULT_THRESHOLD;
    const char *text = CSLFetchNameValue(creationOptions, "THRESHOLD");
    if (text != nullptr && !parseWhole(text, 0, IHL_MAX_THRESHOLD, &value)) {
        CPLError(CE_Failure, CPLE_IllegalArg,
                 "THRESHOLD=%s: expected a whole number from 0 to " IHL_TEXT(IHL_MAX_THRESHOLD), text);
        return false;
    }
    *threshold = static_cast<int>(value);

    *dpi = 0;
    text = CSLFetchNameValue(creationOptions, "RESOLUTION");
    if (text != nullptr) {
        if (!parseWhole(text, 1, IHL_MAX_STORED_DPI, &value)) {
            CPLError(CE_Failure, CPLE_IllegalArg,
                     "RESOLUTION=%s: expected dots per inch, a whole number from 1 to " IHL_TEXT(IHL_MAX_STORED_DPI),
                     text);
            return false;
        }
        *dpi = static_cast<double>(value);
    } else if ((text = sourceDataset->GetMetadataItem("RESOLUTION")) != nullptr &&
               parseWhole(text, 1, IHL_MAX_STORED_DPI, &value)) {
        // A copy of one of our own files keeps its resolution.
        *dpi = static_cast<double>(value);
    } else {
        *dpi = statedTiffTagResolution(sourceDataset);
    }
    return true;
}

// ---- TYPE, TILED and BLOCKSIZE ------------------------------------------------

// The GDAL type a data type's samples are read as; GDT_Unknown for the
// bitonal types, whose rows are made by the threshold.
GDALDataType sampleTypeOf(const IhlDataType *type) {
    if (type->colour == IHL_COLOUR_BITONAL) return GDT_Unknown;
    if (type->sampleFormat == IHL_SAMPLE_FLOAT) return type->bitsPerSample == 32 ? GDT_Float32 : GDT_Float64;
    switch (type->bitsPerSample) {
    case 8:
        return GDT_Byte;
    case 16:
        return type->sampleFormat == IHL_SAMPLE_SIGNED ? GDT_Int16 : GDT_UInt16;
    default:
        return type->sampleFormat == IHL_SAMPLE_SIGNED ? GDT_Int32 : GDT_UInt32;
    }
}

// The type that holds the source as it is: a 1-bit source (or one of 0 and
// 1 alone) type 9, 8-bit grey or palette 2, three 8-bit bands 28, integers
// and floats the type of their size (unsigned 16 and 32 bits the next wider
// signed or floating type); 0 for a source no type holds.
int32_t defaultTypeFor(GDALDataset *sourceDataset) {
    GDALRasterBand *band = sourceDataset->GetRasterBand(1);
    const GDALDataType type = band->GetRasterDataType();
    if (sourceDataset->GetRasterCount() == 3) return type == GDT_Byte ? 28 : 0;
    if (isOneBit(band) || holdsOnlyZeroAndOne(band)) return 9;
    switch (type) {
    case GDT_Byte:
        return 2;
    case GDT_Int16:
        return 3;
    case GDT_UInt16:
    case GDT_Int32:
        return 4;
    case GDT_Float32:
        return 5;
    case GDT_UInt32:
    case GDT_Float64:
        return 6;
    default:
        return 0;
    }
}

struct CopyLayout {
    int32_t dataType;
    int32_t tileSize;
};

// TYPE (else THRESHOLD's bitonal type 9, else the source's), TILED and
// BLOCKSIZE, checked against the source: false (reported) where the type
// cannot hold the source's bands or values.
bool chooseLayout(char **creationOptions, GDALDataset *sourceDataset, CopyLayout *layout) {
    const char *text = CSLFetchNameValue(creationOptions, "TYPE");
    long value = 0;
    if (text != nullptr) {
        const IhlDataType *type = parseWhole(text, 1, 255, &value) ? ihlFindDataType(static_cast<int32_t>(value)) : nullptr;
        if (type == nullptr || (type->abilities & IHL_CAN_WRITE) == 0) {
            CPLError(CE_Failure, CPLE_IllegalArg, "TYPE=%s: not a data type written (see the TYPE creation option)", text);
            return false;
        }
        layout->dataType = type->code;
    } else if (CSLFetchNameValue(creationOptions, "THRESHOLD") != nullptr) {
        layout->dataType = 9;  // a threshold asks for one bit
    } else {
        layout->dataType = defaultTypeFor(sourceDataset);
        if (layout->dataType == 0) {
            CPLError(CE_Failure, CPLE_NotSupported,
                     "INGRRLE files hold one band of integers or floats, or three 8-bit colour bands; the source has "
                     "%d of %s (choose the bands, e.g. gdal_translate -b 1)",
                     sourceDataset->GetRasterCount(),
                     GDALGetDataTypeName(sourceDataset->GetRasterBand(1)->GetRasterDataType()));
            return false;
        }
    }
    layout->tileSize = 0;
    const bool tiled = CPLFetchBool(creationOptions, "TILED", false);
    text = CSLFetchNameValue(creationOptions, "BLOCKSIZE");
    if (text != nullptr && !tiled) {
        CPLError(CE_Failure, CPLE_IllegalArg, "BLOCKSIZE=%s: tiles are written with TILED=YES", text);
        return false;
    }
    if (tiled) {
        value = DEFAULT_TILE_SIZE;
        if (text != nullptr && !parseWhole(text, IHL_MIN_TILE_SIZE, IHL_MAX_TILE_SIZE, &value)) {
            CPLError(CE_Failure, CPLE_IllegalArg,
                     "BLOCKSIZE=%s: expected a whole number from " IHL_TEXT(IHL_MIN_TILE_SIZE) " to " IHL_TEXT(
                         IHL_MAX_TILE_SIZE),
                     text);
            return false;
        }
        layout->tileSize = static_cast<int32_t>(value);
    }
    const IhlDataType *type = ihlFindDataType(layout->dataType);
    const int bands = sourceDataset->GetRasterCount();
    if (bands != (type->samplesPerPixel == 3 ? 3 : 1)) {
        CPLError(CE_Failure, CPLE_NotSupported, "TYPE=%d (%s) holds %s; the source has %d band%s", type->code,
                 type->name, type->samplesPerPixel == 3 ? "three colour bands" : "one band", bands, bands == 1 ? "" : "s");
        return false;
    }
    GDALRasterBand *band = sourceDataset->GetRasterBand(1);
    const GDALDataType samples = sampleTypeOf(type);
    if (samples == GDT_Unknown) return true;  // the threshold makes one bit of anything
    if (GDALDataTypeIsConversionLossy(band->GetRasterDataType(), samples)) {
        CPLError(CE_Failure, CPLE_NotSupported, "TYPE=%d (%s) cannot hold the source's %s values", type->code,
                 type->name, GDALGetDataTypeName(band->GetRasterDataType()));
        return false;
    }
    if (band->GetColorTable() != nullptr && !(type->samplesPerPixel == 1 && type->bitsPerSample == 8)) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "TYPE=%d (%s) holds no colour table: a palette source is written as type 2, 10 or 29", type->code,
                 type->name);
        return false;
    }
    return true;
}

// The source's colour table into the header (at most 256 entries).
void copyColourTable(GDALRasterBand *band, IhlWriteOptions *options) {
    const GDALColorTable *colours = band->GetColorTable();
    if (colours == nullptr) return;
    const int count = std::min(colours->GetColorEntryCount(), 256);
    for (int i = 0; i < count; ++i) {
        GDALColorEntry entry;
        colours->GetColorEntryAsRGB(i, &entry);
        options->colourTable[i][0] = static_cast<uint8_t>(entry.c1);
        options->colourTable[i][1] = static_cast<uint8_t>(entry.c2);
        options->colourTable[i][2] = static_cast<uint8_t>(entry.c3);
    }
    options->colourCount = count;
}

// A name beside the target that nothing else uses, hidden from listings.
std::string temporaryNameFor(const char *target, const void *owner) {
    const std::string folder = CPLGetPath(target);
    const std::string base = CPLGetFilename(target);
    // (CPLGetPID names the thread, not the process.)
    const long long process = static_cast<long long>(getpid());
    for (int attempt = 0;; ++attempt) {
        const char *leaf = CPLSPrintf(".%s.%lld-%p-%d.part", base.c_str(), process, owner, attempt);
        const std::string name = CPLFormFilename(folder.c_str(), leaf, nullptr);
        VSIStatBufL status;
        if (VSIStatL(name.c_str(), &status) != 0) return name;
    }
}

// Writes the rows to temporary and closes it; on any failure, a cancel
// included, reports it and removes the temporary file.
bool writeTemporary(const char *target, const std::string &temporary, const IhlWriteOptions *options,
                    CopySource *source) {
    VSILFILE *file = VSIFOpenL(temporary.c_str(), "wb");
    if (file == nullptr) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: cannot create %s: %s", target, temporary.c_str(), VSIStrerror(errno));
        return false;
    }
    VsiStream vsi;
    vsiStreamInit(&vsi, file);
    IhlError error;
    memset(&error, 0, sizeof error);
    const int32_t result = ihlWriteStream(&vsi.stream, options, supplyRow, source, &error);
    const bool closed = VSIFCloseL(file) == 0;
    // The last word on cancelling comes before the target is touched.
    const bool cancelled = result == COPY_CANCELLED ||
                           (result == IHL_OK && !source->progress(1.0, nullptr, source->progressData));

    if (cancelled) {
        CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated CreateCopy()");
    } else if (result == COPY_SOURCE_FAILED) {
        CPLError(CE_Failure, CPLE_AppDefined, "%s: cannot read the source's rows", target);
    } else if (result != IHL_OK) {
        CPLError(CE_Failure, result == IHL_SYSTEM_ERROR ? CPLE_FileIO : CPLE_AppDefined, "%s: %s", target,
                 error.message);
    } else if (!closed) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: cannot finish writing %s", target, temporary.c_str());
    } else {
        return true;
    }
    VSIUnlink(temporary.c_str());
    return false;
}

bool renameIntoPlace(const char *target, const std::string &temporary) {
    if (VSIRename(temporary.c_str(), target) == 0) return true;
    CPLError(CE_Failure, CPLE_FileIO, "%s: cannot rename %s into place: %s", target, temporary.c_str(),
             VSIStrerror(errno));
    VSIUnlink(temporary.c_str());
    return false;
}

// Copies a finished file from /vsimem/ into the target in one forward pass
// and removes it; a target cut short is removed where its file system can.
bool copyIntoPlace(const char *target, const std::string &memoryFile) {
    vsi_l_offset size = 0;
    const GByte *bytes = VSIGetMemFileBuffer(memoryFile.c_str(), &size, FALSE);
    VSILFILE *file = bytes != nullptr ? VSIFOpenL(target, "wb") : nullptr;
    bool written = file != nullptr;
    for (vsi_l_offset done = 0; written && done < size;) {
        const size_t chunk = static_cast<size_t>(std::min<vsi_l_offset>(size - done, SOURCE_CHUNK_BYTES));
        written = VSIFWriteL(bytes + done, 1, chunk, file) == chunk;
        done += chunk;
    }
    if (file != nullptr && VSIFCloseL(file) != 0) written = false;
    VSIUnlink(memoryFile.c_str());
    if (written) return true;
    CPLError(CE_Failure, file == nullptr ? CPLE_OpenFailed : CPLE_FileIO, "%s: cannot %s: %s", target,
             file == nullptr ? "create it" : "write it", VSIStrerror(errno));
    if (file != nullptr) VSIUnlink(target);
    return false;
}

// A file of the operating system's goes through the host layer's safe
// output, as the converter's do: links followed, devices and FIFOs written
// directly, mode and owner kept, a file with no name until it is whole.
bool writeLocalFile(const char *target, const IhlWriteOptions *options, CopySource *source) {
    IhlOutput output;
    IhlError error;
    memset(&error, 0, sizeof error);
    if (ihlOutputCreate(target, &output, &error) != IHL_OK) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", target, error.message);
        return false;
    }
    const int32_t result = ihlWriteOutput(&output, options, supplyRow, source, &error);
    // The last word on cancelling comes before the target is touched.
    const bool cancelled = result == COPY_CANCELLED ||
                           (result == IHL_OK && !source->progress(1.0, nullptr, source->progressData));
    bool written = false;
    if (cancelled) {
        CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated CreateCopy()");
    } else if (result == COPY_SOURCE_FAILED) {
        CPLError(CE_Failure, CPLE_AppDefined, "%s: cannot read the source's rows", target);
    } else if (result != IHL_OK) {
        CPLError(CE_Failure, result == IHL_SYSTEM_ERROR ? CPLE_FileIO : CPLE_AppDefined, "%s: %s", target,
                 error.message);
    } else if (ihlOutputCommit(&output, &error) != IHL_OK) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: %s", target, error.message);
    } else {
        written = true;
    }
    ihlOutputDiscard(&output);
    return written;
}

// GDAL's own virtual file systems start with /vsi; every other name is the
// operating system's.
bool isOperatingSystemPath(const char *target) { return !STARTS_WITH_CI(target, "/vsi"); }

// Archives and object stores (/vsizip/, /vsigzip/, /vsis3/) take a file in
// one forward pass and cannot rename one: there the file is made whole in
// memory first, so that a failed or cancelled copy still never reaches the
// target.
bool writeIntoPlace(const char *target, const void *owner, const IhlWriteOptions *options, CopySource *source) {
    if (isOperatingSystemPath(target)) return writeLocalFile(target, options, source);
    if (VSISupportsRandomWrite(target, false)) {
        const std::string temporary = temporaryNameFor(target, owner);
        return writeTemporary(target, temporary, options, source) && renameIntoPlace(target, temporary);
    }
    const std::string memoryTarget = CPLFormFilename("/vsimem", CPLGetFilename(target), nullptr);
    const std::string inMemory = temporaryNameFor(memoryTarget.c_str(), owner);
    return writeTemporary(target, inMemory, options, source) && copyIntoPlace(target, inMemory);
}

// A FIFO, device or socket named by the operating system's path: written,
// but never opened again.
bool isStreamTarget(const char *target) {
    struct stat status;
    return isOperatingSystemPath(target) && stat(target, &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

bool writeAll(int fd, const GByte *bytes, vsi_l_offset size) {
    for (vsi_l_offset done = 0; done < size;) {
        const ssize_t put = write(fd, bytes + done, static_cast<size_t>(std::min<vsi_l_offset>(size - done, 1 << 20)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<vsi_l_offset>(put);
    }
    return true;
}

// GDAL opens a copy to return it, which a FIFO or socket cannot give back:
// the file is made whole in memory, handed to the target through the host
// layer's direct output, and the dataset returned is the one in memory.
GDALDataset *copyToStream(const char *target, const void *owner, const IhlWriteOptions *options, CopySource *source) {
    const std::string memoryTarget = CPLFormFilename("/vsimem", CPLGetFilename(target), nullptr);
    const std::string inMemory = temporaryNameFor(memoryTarget.c_str(), owner);
    if (!writeTemporary(target, inMemory, options, source)) return nullptr;
    vsi_l_offset size = 0;
    const GByte *bytes = VSIGetMemFileBuffer(inMemory.c_str(), &size, FALSE);
    IhlOutput output;
    IhlError error;
    memset(&error, 0, sizeof error);
    bool written = ihlOutputCreateWith(target, IHL_OUTPUT_APPENDS_ONLY, &output, &error) == IHL_OK;
    if (written && !writeAll(output.fd, bytes, size)) {
        snprintf(error.message, sizeof error.message, "cannot write: %s", VSIStrerror(errno));
        written = false;
    }
    if (written) written = ihlOutputCommit(&output, &error) == IHL_OK;
    ihlOutputDiscard(&output);
    GDALDataset *copy = nullptr;
    if (written) {
        GDALOpenInfo openInfo(inMemory.c_str(), GA_ReadOnly);
        copy = IngrrleDataset::Open(&openInfo);  // keeps the memory file open past its unlink
    } else {
        CPLError(CE_Failure, CPLE_FileIO, "%s: %s", target, error.message);
    }
    VSIUnlink(inMemory.c_str());
    return copy;
}

}  // namespace

GDALDataset *IngrrleDataset::CreateCopy(const char *fileName, GDALDataset *sourceDataset, int, char **creationOptions,
                                        GDALProgressFunc progress, void *progressData) {
    if (sourceDataset->GetRasterCount() != 1 && sourceDataset->GetRasterCount() != 3) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "INGRRLE files hold one band, or three of colour; the source has %d (choose one, e.g. "
                 "gdal_translate -b 1)",
                 sourceDataset->GetRasterCount());
        return nullptr;
    }
    int threshold = IHL_DEFAULT_THRESHOLD;
    double dpi = 0;
    if (!readOptions(creationOptions, sourceDataset, &threshold, &dpi)) return nullptr;
    CopyLayout layout;
    if (!chooseLayout(creationOptions, sourceDataset, &layout)) return nullptr;
    const IhlDataType *written = ihlFindDataType(layout.dataType);

    CopySource source;
    source.band = sourceDataset->GetRasterBand(1);
    source.width = sourceDataset->GetRasterXSize();
    source.height = sourceDataset->GetRasterYSize();
    source.chunkFirst = 0;
    source.chunkRows = 0;
    source.samples = sampleTypeOf(written) != GDT_Unknown;
    source.dataset = sourceDataset;
    source.bandCount = sourceDataset->GetRasterCount();
    source.rowType = source.samples ? sampleTypeOf(written) : GDT_Byte;
    source.rowBytes = static_cast<size_t>(source.width) * static_cast<size_t>(source.bandCount) *
                      static_cast<size_t>(GDALGetDataTypeSizeBytes(source.rowType));
    size_t rows = SOURCE_CHUNK_BYTES / (source.rowBytes > 0 ? source.rowBytes : 1);
    if (rows < 1) rows = 1;
    if (rows > static_cast<size_t>(source.height)) rows = static_cast<size_t>(source.height);
    source.chunkCapacity = static_cast<int32_t>(rows);
    try {
        source.chunk.resize(rows * source.rowBytes);
    } catch (const std::bad_alloc &) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "%s: cannot allocate %zu rows of %d pixels", fileName, rows,
                 source.width);
        return nullptr;
    }
    source.progress = progress ? progress : GDALDummyProgress;
    source.progressData = progressData;

    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, source.width, source.height);
    options.dpi = dpi;
    options.dataType = layout.dataType;
    options.tileSize = layout.tileSize;
    if (source.samples) {
        copyColourTable(source.band, &options);
    } else {
        chooseForeground(source.band, threshold, &source, &options);
    }
    double geoTransform[6];
    if (sourceDataset->GetGeoTransform(geoTransform) == CE_None) {
        options.hasMatrix = ihlMatrixFromGeoTransform(geoTransform, options.matrix);
    }

    if (isStreamTarget(fileName)) return copyToStream(fileName, &source, &options, &source);
    if (!writeIntoPlace(fileName, &source, &options, &source)) return nullptr;

    GDALOpenInfo openInfo(fileName, GA_ReadOnly);
    GDALDataset *copy = Open(&openInfo);
    // The format has no place for a coordinate system: it goes into the
    // .aux.xml file beside the copy.
    if (copy != nullptr) static_cast<IngrrleDataset *>(copy)->CloneInfo(sourceDataset, GCIF_PROJECTION);
    return copy;
}
