// Inside platform/: the walk from a path's root down to the path itself,
// for each system's rule of what separates and what the root is.
#ifndef INGRRLE_PLATFORM_PATH_CHAINS_H
#define INGRRLE_PLATFORM_PATH_CHAINS_H

#include <stddef.h>

#include <string>
#include <vector>

// Every prefix of path that ends before a separator, past its first
// rootLength characters.
std::vector<std::string> folderChain(const std::string &path, size_t rootLength, bool (*separates)(char));

#endif
