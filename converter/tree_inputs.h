// Folders among a batch's inputs (-r): every entry under each, with its
// place in the tree so that the outputs can mirror it, and what becomes of
// it: a file the command reads is an input; every other entry is passed
// over or could not be examined, and says why, so that none goes uncounted.
#ifndef INGRRLE_CONVERTER_TREE_INPUTS_H
#define INGRRLE_CONVERTER_TREE_INPUTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// What a walk found an entry to be.
enum class TreeEntryKind {
    Input,       // a file the command reads
    PassedOver,  // not one it reads (another kind of file, a link to a folder, a FIFO): skipped
    Problem      // could not be examined or read: failed
};

struct TreeInput {
    std::string path;    // as it is opened: ROOT/2019/a.rle
    std::string folder;  // its folder under the root, "" or "2019/"
    TreeEntryKind kind = TreeEntryKind::Input;
    std::string why;     // for all but an input: "cannot examine: Permission denied"
};

struct TreeWalk {
    std::vector<TreeInput> inputs;  // every entry, in the order walked
};

// Whether a file's leading bytes (count of them) are of a kind the command
// reads.
typedef bool (*TakesInput)(const uint8_t *head, size_t count);

// Decode's inputs: Intergraph rasters of the data types the host layer
// reads (its table of data types says which), in strips or tiles.
bool decodeTakes(const uint8_t *head, size_t count);
// Encode's inputs: the image formats it reads.
bool encodeTakes(const uint8_t *head, size_t count);

// Whether a file is one `takes` accepts: 1 yes, 0 no, -1 when it cannot be
// read (errno set).
int fileTaken(const std::string &path, TakesInput takes);

// Why an entry `takes` does not accept is passed over: "not a file decode
// reads; skipped".
std::string notTakenReason(TakesInput takes);

// Walks the tree under `root` in name order, a folder's entries where its
// name falls, appending every entry below it to *walk (the folders
// themselves only when they could not be read). The walk keeps its own
// stack, so a tree of any depth is walked to where the system can name it;
// below that, the entry it cannot examine is a problem.
void walkInputTree(const std::string &root, TakesInput takes, TreeWalk *walk);

#endif
