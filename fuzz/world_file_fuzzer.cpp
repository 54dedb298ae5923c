// World files of arbitrary bytes beside an image: read as decode and
// encode read them. Only the documented answers come back; a world file
// taken gives a geotransform of finite numbers that spans an area, with a
// reason for every refusal, and the world file written for it is taken
// again.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "converter/world_file.h"

namespace {

// A folder of the process's own for the image's world file, removed as
// the process ends.
const std::string &folder() {
    static const std::string made = [] {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/world-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) abort();
        return pattern;
    }();
    static const bool removedAtExit = atexit([] {
        unlink((folder() + "/image.wld").c_str());
        rmdir(folder().c_str());
    }) == 0;
    (void)removedAtExit;
    return made;
}

bool writeText(const std::string &path, const void *bytes, size_t size) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = fwrite(bytes, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

bool placesTheImage(const double gt[6]) {
    for (int i = 0; i < 6; ++i) {
        if (!isfinite(gt[i])) return false;
    }
    return static_cast<long double>(gt[1]) * gt[5] - static_cast<long double>(gt[2]) * gt[4] != 0.0L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string image = folder() + "/image.png";
    const std::string world = folder() + "/image.wld";
    if (!writeText(world, data, size)) return 0;
    double gt[6] = {0, 1, 0, 0, 0, 1};
    std::string error;
    const int read = readWorldFileBeside(image, gt, &error);
    if (read == -1 && error.empty()) abort();
    if (read != 1) {
        if (read != -1) abort();  // a file is there: it is read or refused
        return 0;
    }
    if (!placesTheImage(gt)) abort();
    const std::string text = worldFileText(gt);
    if (!writeText(world, text.data(), text.size())) return 0;
    double again[6];
    if (readWorldFileBeside(image, again, &error) != 1 || !placesTheImage(again)) abort();
    return 0;
}
