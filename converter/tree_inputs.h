// Folders among a batch's inputs (-r): every file under each that the
// command reads, recognised by its content, found with its place in the tree
// so that the outputs can mirror it.
#ifndef INGRRLE_CONVERTER_TREE_INPUTS_H
#define INGRRLE_CONVERTER_TREE_INPUTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct TreeInput {
    std::string path;       // as it is opened: ROOT/2019/a.rle
    std::string folder;     // its folder under the root, "" or "2019/"
    std::string problem;    // non-empty: it could not be read, and why
};

// What a walk noticed that is no input: symbolic links to folders, which
// are never followed (so that a link loop ends nothing and nothing is seen
// twice).
struct TreeWalk {
    std::vector<TreeInput> inputs;
    std::vector<std::string> notes;  // "ROOT/link: a symbolic link to a folder; not followed"
};

// Whether a file's leading bytes (count of them) are of a kind the command
// reads.
typedef bool (*TakesInput)(const uint8_t *head, size_t count);

// Decode's inputs: Intergraph rasters of the data types the host layer
// reads (run-length strips and tiles).
bool decodeTakes(const uint8_t *head, size_t count);
// Encode's inputs: the image formats it reads.
bool encodeTakes(const uint8_t *head, size_t count);

// Whether a file is one `takes` accepts: 1 yes, 0 no, -1 when it cannot be
// read (errno set).
int fileTaken(const std::string &path, TakesInput takes);

// Walks the tree under `root` in name order, appending to *walk every file
// `takes` accepts, and every file or folder that could not be read (with
// its problem), so that none goes unreported.
void walkInputTree(const std::string &root, TakesInput takes, TreeWalk *walk);

#endif
