// A folder of one test process's own under the build tree (the folder the
// build names in INGRRLE_TEST_WORK_DIR), removed with everything in it when
// the process ends, whether its tests passed or failed.
#ifndef INGRRLE_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define INGRRLE_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <stdlib.h>

#include <filesystem>
#include <string>

struct ScratchFolder {
    std::string base, path;
    explicit ScratchFolder(const std::string &baseDir) : base(baseDir) {
        // Another process may remove the shared parent the moment it is
        // made, when its own run ends: then make it again.
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            std::error_code ignored;
            std::filesystem::create_directories(base, ignored);
            std::string pattern = base + "/run-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) path = pattern;
        }
        if (path.empty()) abort();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::filesystem::remove(base, ignored);  // only once the last process using it is done
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
};

// The process's scratch folder, made on first use.
inline const std::string &scratchFolder() {
    static const ScratchFolder folder(INGRRLE_TEST_WORK_DIR);
    return folder.path;
}

#endif
