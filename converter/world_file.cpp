#include "converter/world_file.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/platform_files.h"

namespace {

// A world file is six short lines; anything longer is not one, and is
// never read whole.
const size_t WORLD_FILE_MOST_BYTES = 4096;

// The folder and stem of a path, and its extension without the dot.
void splitName(const std::string &path, std::string *stem, std::string *extension) {
    size_t nameStart = path.size();
    while (nameStart > 0 && !platformEndsFolder(path[nameStart - 1])) --nameStart;
    const size_t dot = path.find_last_of('.');
    // A dot before nameStart belongs to a folder. For maps.v2/scan, nameStart is 8 and the dot is
    // at 4, so the stem is the whole path and the extension is empty.
    const bool hasExtension = dot != std::string::npos && (nameStart == 0 || dot > nameStart);
    *stem = hasExtension ? path.substr(0, dot) : path;
    *extension = hasExtension ? path.substr(dot + 1) : "";
}

std::string shortest(double value) {
    char text[40];
    // 17 significant digits bring back any finite double, and fewer often do: 0.1 stops at 15,
    // while 0.1 + 0.2 needs all 17.
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        if (strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string withCase(std::string text, bool upper) {
    for (char &c : text) c = static_cast<char>(upper ? toupper(static_cast<unsigned char>(c))
                                                     : tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> candidateNames(const std::string &imagePath) {
    std::string stem, extension;
    splitName(imagePath, &stem, &extension);
    std::vector<std::string> suffixes;
    // png gives pgw. A one-letter extension is skipped, since its first and last letters are the
    // same one.
    if (extension.size() >= 2) suffixes.push_back(std::string(1, extension.front()) + extension.back() + "w");
    if (!extension.empty()) suffixes.push_back(extension + "w");
    suffixes.push_back("wld");
    std::vector<std::string> names;
    for (bool upper : {false, true}) {
        for (const std::string &suffix : suffixes) names.push_back(stem + "." + withCase(suffix, upper));
    }
    return names;
}

// Whether the pixel's two steps span an area: their cross product taken
// in long double, whose range holds the product of two steps of 1e-200
// (in double it underflows to 0 and a sound file would be refused).
bool spansArea(const double values[6]) {
    const long double a = values[0], b = values[1], c = values[2], d = values[3];
    return a * d - b * c != 0.0L;
}

// Six numbers, one a line (blank space around them allowed), and a
// transformation that does not fold the image onto a line.
bool parseWorldFile(const char *text, double values[6]) {
    const char *p = text;
    for (int i = 0; i < 6; ++i) {
        char *end = nullptr;
        errno = 0;
        values[i] = strtod(p, &end);
        if (end == p || errno == ERANGE || !isfinite(values[i])) return false;
        p = end;
    }
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0' && spansArea(values);
}

}  // namespace

std::string worldFilePathFor(const std::string &imagePath) {
    std::string stem, extension;
    splitName(imagePath, &stem, &extension);
    return stem + ".wld";
}

std::string worldFileText(const double gt[6]) {
    // The centre of the first pixel: half a step along the row and down the column.
    const double centreX = gt[0] + gt[1] / 2 + gt[2] / 2;
    const double centreY = gt[3] + gt[4] / 2 + gt[5] / 2;
    // The file's order swaps the middle terms: gt[4] comes before gt[2]. With gt = {100, 2, 0,
    // 200, 0, -2} the lines are 2, 0, 0, -2, 101, 199.
    const double lines[6] = {gt[1], gt[4], gt[2], gt[5], centreX, centreY};
    std::string text;
    for (double value : lines) text += shortest(value) + "\n";
    return text;
}

int readWorldFileBeside(const std::string &imagePath, double gt[6], std::string *error) {
    for (const std::string &name : candidateNames(imagePath)) {
        if (platformPathKind(name.c_str()) != PLATFORM_REGULAR_FILE) continue;
        FILE *file = platformOpenStreamForReading(name.c_str());
        if (file == nullptr) {
            *error = name + ": cannot open the world file: " + strerror(errno);
            return -1;
        }
        char text[WORLD_FILE_MOST_BYTES + 1];
        const size_t got = fread(text, 1, sizeof text - 1, file);
        const bool whole = got < sizeof text - 1 || fgetc(file) == EOF;
        const bool failed = ferror(file) != 0;
        fclose(file);
        text[got] = '\0';
        double values[6];
        if (failed || !whole || strlen(text) != got || !parseWorldFile(text, values)) {
            *error = name + ": not a world file (six numbers, one a line, expected); --no-georef leaves it out";
            return -1;
        }
        gt[1] = values[0];
        gt[4] = values[1];
        gt[2] = values[2];
        gt[5] = values[3];
        gt[0] = values[4] - values[0] / 2 - values[2] / 2;
        gt[3] = values[5] - values[1] / 2 - values[3] / 2;
        if (!isfinite(gt[0]) || !isfinite(gt[3])) {
            // Not to be dropped unseen: the user asked for the image placed.
            *error = name + ": the image's corner lies beyond the largest number a file can hold; "
                            "--no-georef leaves the world file out";
            return -1;
        }
        return 1;
    }
    return 0;
}
