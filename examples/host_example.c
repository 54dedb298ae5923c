/*
 * A complete host of ingrrle.dll, as a toolkit would write one: it loads the
 * module at run time, takes the entry points by export number, and drives a
 * save, a probe, a load, and two loads that fail, printing what each result
 * code means to it. docs/hosting.md walks through it.
 *
 * Build (32-bit MinGW-w64):
 *   i686-w64-mingw32-gcc -std=c11 -I. examples/host_example.c -o host_example.exe
 * Run beside ingrrle.dll and the kernel, QUILLON.DLL:
 *   host_example.exe WORK_FOLDER
 * Exit status 0 when every step behaved as described, 1 otherwise.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/interface/ingrrle.h"

/* The module's entry points, by their numbers in its export table. */
enum { EXPORT_INFO = 100, EXPORT_LOAD = 101, EXPORT_SAVE = 102 };
typedef int32_t(FLT_CALL *InfoFn)(InfoRequest *);
typedef int32_t(FLT_CALL *LoadFn)(LoadRequest *);
typedef int32_t(FLT_CALL *SaveFn)(SaveRequest *);

/* The kernel services a host itself uses here, by their ordinals. */
enum { KERNEL_CLOSE = 188, KERNEL_OPEN = 189, KERNEL_WRITE = 192 };
typedef int32_t(FLT_CALL *KernelOpenFn)(const char *, int32_t, int32_t);
typedef int32_t(FLT_CALL *KernelCloseFn)(int32_t);
typedef int32_t(FLT_CALL *KernelWriteFn)(int32_t, const void *, uint32_t);
typedef void(FLT_CALL *FreePaletteFn)(FltPalette);

/* Open flags and modes as Microsoft's C runtime defines them. */
enum { OPEN_READ = 0x8000, MODE_READ = 0x100, OPEN_CREATE = 0x8302, MODE_WRITE = 0x80 };

typedef struct Filter {
    HMODULE module, kernel;
    InfoFn info;
    LoadFn load;
    SaveFn save;
    KernelOpenFn open;
    KernelCloseFn close;
    KernelWriteFn write;
    FreePaletteFn freePalette; /* the stand-in kernel's; null elsewhere */
} Filter;

/* The host's own image: one byte per pixel, 0 white and 1 black. */
enum { IMAGE_WIDTH = 45, IMAGE_HEIGHT = 7 };
typedef struct Image {
    int32_t width, height;
    uint8_t pixels[IMAGE_HEIGHT][IMAGE_WIDTH];
} Image;

/* What a save needs besides the request: the converted bitmap, the one-bit
   row the host fills and the colour record the module reads. */
typedef struct Conversion {
    const Image *image;
    HostBitmap converted;
    uint8_t row[(IMAGE_WIDTH + 7) / 8];
    uint8_t colour[12];
    int begun, ended;
} Conversion;

/* A load's destination and what the host checks as rows arrive. */
typedef struct LoadTarget {
    Image *image;
    int rows;
} LoadTarget;

const char *resultMeaning(int32_t result) {
    switch (result) {
    case FLT_OK: return "done";
    case FLT_NO_MEMORY: return "the kernel had no memory for the module";
    case FLT_WRITE_ERROR: return "a write came back short (disk full?); the file is partial";
    case FLT_READ_ERROR: return "the file could not be read to its end";
    case FLT_NO_FILE_NAME: return "the request had no file name";
    case FLT_BAD_FORMAT: return "not a type-9 file, or its run data is damaged";
    case FLT_OPEN_ERROR: return "the file to load did not open";
    case FLT_CREATE_ERROR: return "the file to save could not be created";
    case FLT_BAD_BITS_PER_PIXEL: return "the module saves one bit per pixel only";
    default: return result < 1 ? "a result of the host's own callbacks, passed back" : "unexpected";
    }
}

int loadFilter(Filter *filter) {
    /* The module imports the kernel by name, so the kernel must be loadable
       from the module's folder or the search path; the host loads it too to
       open files for the probe. */
    filter->module = LoadLibraryA("ingrrle.dll");
    filter->kernel = LoadLibraryA("QUILLON.DLL");
    if (filter->module == NULL || filter->kernel == NULL) return 0;
    filter->info = (InfoFn)(void *)GetProcAddress(filter->module, MAKEINTRESOURCEA(EXPORT_INFO));
    filter->load = (LoadFn)(void *)GetProcAddress(filter->module, MAKEINTRESOURCEA(EXPORT_LOAD));
    filter->save = (SaveFn)(void *)GetProcAddress(filter->module, MAKEINTRESOURCEA(EXPORT_SAVE));
    filter->open = (KernelOpenFn)(void *)GetProcAddress(filter->kernel, MAKEINTRESOURCEA(KERNEL_OPEN));
    filter->close = (KernelCloseFn)(void *)GetProcAddress(filter->kernel, MAKEINTRESOURCEA(KERNEL_CLOSE));
    filter->write = (KernelWriteFn)(void *)GetProcAddress(filter->kernel, MAKEINTRESOURCEA(KERNEL_WRITE));
    filter->freePalette = (FreePaletteFn)(void *)GetProcAddress(filter->kernel, "standinFreePalette");
    return filter->info && filter->load && filter->save && filter->open && filter->close && filter->write;
}

/* A frame with a diagonal: something whose rows all differ. */
void drawImage(Image *image) {
    image->width = IMAGE_WIDTH;
    image->height = IMAGE_HEIGHT;
    for (int y = 0; y < IMAGE_HEIGHT; ++y) {
        for (int x = 0; x < IMAGE_WIDTH; ++x) {
            const int frame = y == 0 || y == IMAGE_HEIGHT - 1 || x == 0 || x == IMAGE_WIDTH - 1;
            image->pixels[y][x] = (uint8_t)(frame || x == 3 + 6 * y);
        }
    }
}

/* --- Saving: the three conversion callbacks. --- */

int32_t FLT_CALL beginConversion(HostBitmap *bitmap, HostBitmap **convertedBitmap, int32_t bitsPerPixel,
                                 uint32_t *conversionSlot, uint8_t **convertedRow, int32_t one,
                                 uint32_t conversionArg1, uint32_t conversionArg2, uint8_t **colourRecord) {
    /* conversionArg1 carries the host's Conversion record: a 32-bit host
       passes its own context through the request's 32-bit values. */
    Conversion *conversion = (Conversion *)(uintptr_t)conversionArg1;
    (void)bitmap, (void)bitsPerPixel, (void)conversionSlot, (void)one, (void)conversionArg2;
    memset(&conversion->converted, 0, sizeof conversion->converted);
    conversion->converted.width = conversion->image->width;
    conversion->converted.height = conversion->image->height;
    /* Bytes 8..10: the colour that bit value 0 of the rows stands for. White
       here, so bit 0 is stored as background and loads back as white. */
    memset(conversion->colour, 0, sizeof conversion->colour);
    conversion->colour[8] = conversion->colour[9] = conversion->colour[10] = 255;
    *convertedBitmap = &conversion->converted;
    *convertedRow = conversion->row;
    *colourRecord = conversion->colour;
    conversion->begun++;
    return 1;
}

int32_t FLT_CALL endConversion(HostBitmap *bitmap, HostBitmap **convertedBitmap, uint32_t *conversionSlot,
                               uint8_t **convertedRow, uint8_t **colourRecord) {
    /* Called once for every beginConversion, on success and failure alike:
       the place to free what beginConversion allocated. The module passes
       the slot addresses back; the Conversion is found through the first. */
    Conversion *conversion = (Conversion *)((char *)*convertedBitmap - offsetof(Conversion, converted));
    (void)bitmap, (void)conversionSlot, (void)convertedRow, (void)colourRecord;
    conversion->ended++;
    return 1;
}

int32_t FLT_CALL getRow(HostBitmap *bitmap, HostBitmap *convertedBitmap, uint8_t *convertedRow,
                        int32_t rowIndex, int32_t rowCount, uint32_t conversionSlot,
                        uint32_t conversionArg1, uint32_t conversionArg2, uint8_t *colourRecord) {
    const Conversion *conversion = (const Conversion *)(uintptr_t)conversionArg1;
    (void)bitmap, (void)convertedBitmap, (void)rowCount, (void)conversionSlot, (void)conversionArg2,
        (void)colourRecord;
    /* One bit per pixel, pixel 0 in the top bit of byte 0. */
    memset(convertedRow, 0, sizeof conversion->row);
    for (int x = 0; x < conversion->image->width; ++x) {
        if (conversion->image->pixels[rowIndex][x]) convertedRow[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
    return 1;
}

int32_t saveImage(const Filter *filter, const Image *image, const char *fileName, Conversion *conversion) {
    static SaveRequest request; /* 1435 bytes: kept off the stack */
    HostBitmap source;
    memset(&request, 0, sizeof request);
    memset(&source, 0, sizeof source);
    memset(conversion, 0, sizeof *conversion);
    conversion->image = image;
    source.width = image->width;
    source.height = image->height; /* the number of rows getRow is asked for */
    request.fileName = fileName;
    request.bitmap = &source;
    request.bitsPerPixel = 1;
    request.conversionArg1 = (uint32_t)(uintptr_t)conversion;
    request.beginConversion = beginConversion;
    request.endConversion = endConversion;
    request.getRow = getRow;
    return filter->save(&request);
}

/* --- Probing: the host opens the file, the module reads its header. --- */

int32_t probeFile(const Filter *filter, const char *fileName, FileInfo *info) {
    InfoRequest request;
    memset(&request, 0, sizeof request);
    const int32_t handle = filter->open(fileName, OPEN_READ, MODE_READ);
    if (handle < 0) return FLT_OPEN_ERROR;
    request.fileHandle = handle;
    request.fileInfo = info;
    const int32_t result = filter->info(&request);
    filter->close(handle); /* the host's handle: the module never closes it */
    return result;
}

/* --- Loading: the host prepares the bitmap, the module hands in rows. --- */

int32_t FLT_CALL rowArrived(uint32_t callbackData, HostBitmap *bitmap, uint8_t *row, int32_t flags,
                            int32_t rowIndex, int32_t rowCount, uint32_t callbackParam) {
    LoadTarget *target = (LoadTarget *)(uintptr_t)callbackData;
    (void)flags, (void)rowCount, (void)callbackParam;
    /* The row buffer is the module's and valid during this call only. Bit 0
       is background (palette entry 0, white), bit 1 foreground (black). */
    for (int x = 0; x < bitmap->width; ++x) {
        target->image->pixels[rowIndex][x] = (uint8_t)((row[x / 8] >> (7 - x % 8)) & 1);
    }
    target->rows++;
    return FLT_OK; /* exactly FLT_OK goes on; a negative value stops the load and comes back */
}

int32_t loadImage(const Filter *filter, const char *fileName, const FileInfo *info, Image *image, LoadTarget *target) {
    LoadRequest request;
    HostBitmap bitmap;
    memset(&request, 0, sizeof request);
    memset(&bitmap, 0, sizeof bitmap);
    memset(image, 0, sizeof *image);
    /* The module takes the row length and count from the bitmap alone. */
    image->width = bitmap.width = (int32_t)info->width;
    image->height = bitmap.height = (int32_t)info->height;
    bitmap.bytesPerLine = (info->width + 7) / 8;
    target->image = image;
    target->rows = 0;
    request.fileName = fileName;
    request.bitmap = &bitmap;
    request.rowCallback = rowArrived;
    request.callbackData = (uint32_t)(uintptr_t)target;
    const int32_t result = filter->load(&request);
    /* A load stores a palette handle in the bitmap, also when it fails
       later; from then on it is the host's, released as its kernel releases
       palettes (the stand-in kernel: standinFreePalette). */
    if (bitmap.palette != NULL && filter->freePalette != NULL) filter->freePalette(bitmap.palette);
    return result;
}

int report(const char *step, int32_t result, int32_t expected) {
    printf("%-34s %4d  %s\n", step, (int)result, resultMeaning(result));
    return result == expected;
}

int writeDamagedFile(const Filter *filter, const char *fileName) {
    /* A header of this format whose run data stops after one run. */
    uint8_t file[1026];
    memset(file, 0, sizeof file);
    file[0] = 0x08, file[1] = 0x09;   /* header type 0x0908 */
    file[2] = 0xFE, file[3] = 0x01;   /* 510 words follow */
    file[4] = 9;                      /* data type 9 */
    file[184] = 16;                   /* 16 pixels a line */
    file[188] = 4;                    /* 4 lines */
    file[511] = 1;                    /* one more 512-byte block of header */
    file[1024] = 16;                  /* a line's first run, then nothing */
    const int32_t handle = filter->open(fileName, OPEN_CREATE, MODE_WRITE);
    if (handle < 0) return 0;
    const int ok = filter->write(handle, file, sizeof file) == (int32_t)sizeof file;
    filter->close(handle);
    return ok;
}

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : ".";
    char savedName[MAX_PATH], damagedName[MAX_PATH], missingName[MAX_PATH];
    snprintf(savedName, sizeof savedName, "%s\\example.rle", folder);
    snprintf(damagedName, sizeof damagedName, "%s\\damaged.rle", folder);
    snprintf(missingName, sizeof missingName, "%s\\no-such-file.rle", folder);
    CreateDirectoryA(folder, NULL);

    Filter filter;
    if (!loadFilter(&filter)) {
        printf("ingrrle.dll or QUILLON.DLL did not load, or lacks an entry point\n");
        return 1;
    }
    int ok = 1;

    Image drawn, loaded;
    Conversion conversion;
    drawImage(&drawn);
    ok &= report("fltSave example.rle", saveImage(&filter, &drawn, savedName, &conversion), FLT_OK);
    ok &= conversion.begun == 1 && conversion.ended == 1;

    FileInfo info;
    memset(&info, 0, sizeof info);
    ok &= report("fltInfo example.rle", probeFile(&filter, savedName, &info), FLT_OK);
    printf("  %u x %u, %u bit, %u bytes in memory, %s\n", info.width, info.height, info.bitsPerPixel,
           info.imageSize, info.compressionName);
    ok &= info.width == IMAGE_WIDTH && info.height == IMAGE_HEIGHT && info.bitsPerPixel == 1;

    LoadTarget target;
    ok &= report("fltLoad example.rle", loadImage(&filter, savedName, &info, &loaded, &target), FLT_OK);
    const int same = target.rows == IMAGE_HEIGHT && memcmp(drawn.pixels, loaded.pixels, sizeof drawn.pixels) == 0;
    printf("  %d rows, %s the saved image\n", target.rows, same ? "the same as" : "NOT the same as");
    ok &= same;

    /* Failures: the host sees a code and keeps the rows already delivered. */
    ok &= report("fltLoad no-such-file.rle", loadImage(&filter, missingName, &info, &loaded, &target), FLT_OPEN_ERROR);
    ok &= writeDamagedFile(&filter, damagedName);
    FileInfo damagedInfo;
    memset(&damagedInfo, 0, sizeof damagedInfo);
    ok &= report("fltInfo damaged.rle", probeFile(&filter, damagedName, &damagedInfo), FLT_OK);
    ok &= report("fltLoad damaged.rle", loadImage(&filter, damagedName, &damagedInfo, &loaded, &target), FLT_BAD_FORMAT);
    printf("  %d of %u rows delivered before the data ran out\n", target.rows, damagedInfo.height);
    ok &= target.rows == 1;

    DeleteFileA(savedName);
    DeleteFileA(damagedName);
    FreeLibrary(filter.module);
    FreeLibrary(filter.kernel);
    printf("%s\n", ok ? "all steps as expected" : "SOME STEP WENT WRONG");
    return ok ? 0 : 1;
}
