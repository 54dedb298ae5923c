// Writes the broken tiled files of the shared table into a folder, for the
// converter's tests: DIR/sound.cot, DIR/NAME.cot for every case, and
// DIR/cases.txt with one line per case: NAME, a tab, the text its refusal
// must contain.
#include <stdio.h>

#include <string>

#include "tests/support/broken_tiles.h"

namespace {

bool writeBytes(const std::string &path, const Bytes &bytes) {
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_broken_tiles DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (!writeBytes(folder + "/sound.cot", soundTiledFile().bytes)) {
        perror(folder.c_str());
        return 1;
    }
    FILE *cases = fopen((folder + "/cases.txt").c_str(), "w");
    if (cases == nullptr) {
        perror(folder.c_str());
        return 1;
    }
    bool ok = true;
    for (size_t i = 0; i < BROKEN_TILES_COUNT && ok; ++i) {
        TiledFile file = soundTiledFile();
        BROKEN_TILES[i].breakIt(&file);
        const std::string name = brokenTilesName(BROKEN_TILES[i]);
        ok = writeBytes(folder + "/" + name + ".cot", file.bytes) &&
             fprintf(cases, "%s\t%s\n", name.c_str(), BROKEN_TILES[i].messagePart) > 0;
    }
    ok = fclose(cases) == 0 && ok;
    if (!ok) fprintf(stderr, "%s: cannot write the cases\n", folder.c_str());
    return ok ? 0 : 1;
}
