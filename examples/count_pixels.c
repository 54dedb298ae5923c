/*
 * A program of one's own over the host layer: prints each file's size and
 * how many of its pixels are black, reading row by row.
 *
 *   cc count_pixels.c $(pkg-config --cflags --libs ingrrle-host) -o count_pixels
 *   ./count_pixels drawing.rle     ->  drawing.rle: 4961 x 3508, 123456 black
 *
 * Exit status 0 when every file was read, 1 otherwise.
 */
#include <ingrrle_host.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Black pixels in one row of `width` pixels, one bit each. */
static long long count_row(const uint8_t *row, int32_t width)
{
    long long black = 0;
    for (int32_t x = 0; x < width; ++x)
        black += (row[x / 8] >> (7 - x % 8)) & 1;
    return black;
}

static int count_file(const char *path)
{
    IhlReader *reader = NULL;
    IhlInfo info;
    IhlError error;
    if (ihlOpenFile(path, &reader, &info, &error) != IHL_OK) {
        fprintf(stderr, "%s: %s\n", path, error.message);
        return 1;
    }
    size_t stride = ((size_t)info.width + 7) / 8;
    uint8_t *row = malloc(stride ? stride : 1);
    long long black = 0;
    int status = row ? 0 : 1;
    for (int32_t y = 0; status == 0 && y < info.height; ++y) {
        if (ihlReadRows(reader, row, 1, stride, &error) != IHL_OK) {
            fprintf(stderr, "%s: %s\n", path, error.message);
            status = 1;
        } else {
            black += count_row(row, info.width);
        }
    }
    if (status == 0)
        printf("%s: %d x %d, %lld black\n", path, (int)info.width, (int)info.height, black);
    free(row);
    ihlClose(reader);
    return status;
}

int main(int argc, char **argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i)
        status |= count_file(argv[i]);
    return status;
}
