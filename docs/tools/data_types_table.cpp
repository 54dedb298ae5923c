// The README's table of data types, made from the host layer's table
// (ihlDataTypeAt): for each type, which hosts read and write it, in strips
// and in tiles. The README holds a copy between two markers; this program
// writes it there, or checks that it is what the layer's table makes.
//
//   data_types_table README.md           write the table into the README
//   data_types_table --check README.md   exit 1, naming the first difference,
//                                        when the README's table is not that
#include "bridge/ingrrle_host.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const char BEGIN_MARKER[] = "<!-- data-types: made by scripts/docs from the host layer's table -->";
const char END_MARKER[] = "<!-- /data-types -->";

// The header's code of a tiled file: a container whose tiles are of the
// types marked in the tiles columns, not a layout of its own.
const int32_t TILED_DATA_TYPE = 65;

enum { TABLE_OK = 0, TABLE_DIFFERS = 1, TABLE_FAILED = 2 };

// What each host does with the layer's types. Every host reads and writes
// through the layer, so the layer's abilities are the host's, but for what
// a host leaves out of its own accord; that is said here, and only here.
struct HostFacts {
    const char *readName;       // the host as the read columns name it; null: it reads nothing
    const char *writeName;      // likewise for the write columns
    int32_t onlyType;           // 0, or the one type the host handles
    bool stripsOnly;            // no tiled files
    const char *skipsCompression;  // a compression the host refuses, or null
};

const HostFacts HOSTS[] = {
    // The converter: decode reads every type the layer reads, encode
    // writes every type the layer writes (--type, --tile).
    {"decode", "encode", 0, false, nullptr},
    {"GDAL", "GDAL", 0, false, nullptr},
    {"Python", "Python", 0, false, nullptr},
    // The viewer page writes PNG only; its WebAssembly build has no JPEG
    // decoder (libjpeg-turbo's failures need setjmp, which wasi-libc lacks),
    // so JPEG tiles are refused there.
    {"viewer", nullptr, 0, false, "JPEG"},
    // The toolkit's DLL is the module itself, which reads and writes
    // type 9 in strips; the other types are the host layer's.
    {"DLL", "DLL", 9, true, nullptr},
};

bool hostHandles(const HostFacts *host, const IhlDataType *type, bool tiles) {
    if (host->onlyType != 0 && host->onlyType != type->code) return false;
    if (tiles && host->stripsOnly) return false;
    return host->skipsCompression == nullptr || strcmp(host->skipsCompression, type->compression) != 0;
}

// The hosts that do what ability says with the type, or a dash.
std::string hostsCell(const IhlDataType *type, int32_t ability, bool reading, bool tiles) {
    if (type->code == TILED_DATA_TYPE) return "as its tiles";
    if ((type->abilities & ability) == 0) return "—";
    std::string cell;
    for (const HostFacts &host : HOSTS) {
        const char *name = reading ? host.readName : host.writeName;
        if (name == nullptr || !hostHandles(&host, type, tiles)) continue;
        if (!cell.empty()) cell += ", ";
        cell += name;
    }
    return cell.empty() ? "—" : cell;
}

std::string pixelsCell(const IhlDataType *type) {
    if (type->samplesPerPixel == 0) return "—";
    if (type->colour == IHL_COLOUR_BITONAL) return "1 bit";
    const char *format = type->sampleFormat == IHL_SAMPLE_SIGNED  ? "signed"
                         : type->sampleFormat == IHL_SAMPLE_FLOAT ? "float"
                                                                  : "unsigned";
    const char *colour = type->colour == IHL_COLOUR_RGB    ? "RGB"
                         : type->colour == IHL_COLOUR_CMYK ? "CMYK"
                                                           : "grey";
    std::string cell;
    if (type->samplesPerPixel > 1) cell = std::to_string(type->samplesPerPixel) + " x ";
    return cell + std::to_string(type->bitsPerSample) + "-bit " + format + " " + colour;
}

// The lines between the markers.
std::string madeTable() {
    std::string table = "| type | name | pixels | compression | strips read by | tiles read by | strips written by | "
                        "tiles written by |\n|---|---|---|---|---|---|---|---|\n";
    for (int32_t i = 0; ihlDataTypeAt(i) != nullptr; ++i) {
        const IhlDataType *type = ihlDataTypeAt(i);
        table += "| " + std::to_string(type->code) + " | " + type->name + " | " + pixelsCell(type) + " | " +
                 type->compression + " | " + hostsCell(type, IHL_CAN_READ, true, false) + " | " +
                 hostsCell(type, IHL_CAN_READ_TILES, true, true) + " | " +
                 hostsCell(type, IHL_CAN_WRITE, false, false) + " | " +
                 hostsCell(type, IHL_CAN_WRITE_TILES, false, true) + " |\n";
    }
    return table;
}

bool readWhole(const char *path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return !in.bad();
}

// Where the table starts (after the begin marker's line) and ends (at the
// end marker); false when the markers are missing or out of order.
bool findTable(const std::string &text, size_t *start, size_t *end) {
    const size_t begin = text.find(BEGIN_MARKER);
    if (begin == std::string::npos) return false;
    *start = text.find('\n', begin);
    if (*start == std::string::npos) return false;
    ++*start;
    *end = text.find(END_MARKER, *start);
    return *end != std::string::npos;
}

// The 1-based line, within the table, where the two first differ.
int firstDifferentLine(const std::string &stored, const std::string &made) {
    int line = 1;
    for (size_t i = 0; i < stored.size() && i < made.size() && stored[i] == made[i]; ++i)
        if (stored[i] == '\n') ++line;
    return line;
}

int checkTable(const char *path, const std::string &stored, const std::string &made) {
    if (stored == made) {
        printf("%s: the table of data types is the host layer's\n", path);
        return TABLE_OK;
    }
    const int line = firstDifferentLine(stored, made);
    std::istringstream lines(made);
    std::string wanted;
    for (int i = 0; i < line && std::getline(lines, wanted);) ++i;
    fprintf(stderr,
            "%s: the table of data types differs from the host layer's at its line %d, which should read\n%s\n"
            "run scripts/docs and commit %s\n",
            path, line, wanted.c_str(), path);
    return TABLE_DIFFERS;
}

int writeTable(const char *path, const std::string &text, size_t start, size_t end, const std::string &made) {
    const std::string temporary = std::string(path) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.substr(0, start) << made << text.substr(end);
        if (!out.flush()) {
            fprintf(stderr, "%s: cannot be written\n", temporary.c_str());
            return TABLE_FAILED;
        }
    }
    if (rename(temporary.c_str(), path) != 0) {
        fprintf(stderr, "%s: cannot be replaced\n", path);
        remove(temporary.c_str());
        return TABLE_FAILED;
    }
    printf("wrote the table of data types into %s\n", path);
    return TABLE_OK;
}

} // namespace

int main(int argc, char **argv) {
    const bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        fprintf(stderr, "usage: data_types_table [--check] README.md\n");
        return TABLE_FAILED;
    }
    const char *path = argv[argc - 1];
    std::string text;
    if (!readWhole(path, &text)) {
        fprintf(stderr, "%s: cannot be read\n", path);
        return TABLE_FAILED;
    }
    size_t start = 0;
    size_t end = 0;
    if (!findTable(text, &start, &end)) {
        fprintf(stderr, "%s: no line \"%s\" followed by a line \"%s\"\n", path, BEGIN_MARKER, END_MARKER);
        return TABLE_FAILED;
    }
    const std::string made = madeTable();
    if (check) return checkTable(path, text.substr(start, end - start), made);
    return writeTable(path, text, start, end, made);
}
