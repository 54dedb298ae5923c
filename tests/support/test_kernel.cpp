/*
 * Plays the host's kernel in memory for tests: files are byte vectors kept by name, handles index
 * a table of open files, and blocks come from malloc with guard bytes behind them. The host
 * functions share the one TestKernel from testKernel() and log their calls with arguments and
 * result. Tests set its files and faults beforehand, run the module, then query the log or
 * ledgerEmpty(). Faults pick a call by its running number, so resetTestKernel() should come before
 * each test to restart the counts.
 */
#include "tests/support/test_kernel.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

TestKernel &testKernel() {
    static TestKernel kernel;
    return kernel;
}

// Returns the memory only; files, faults, counters and blockSizes are left for the assignment in
// resetTestKernel().
void TestKernel::releaseAll() {
    for (auto &block : liveBlocks) free(block.first);
    for (void *palette : palettes) free(palette);
    liveBlocks.clear();
    palettes.clear();
}

void resetTestKernel() {
    TestKernel &k = testKernel();
    // Must come before the assignment, which would drop the only pointers to the blocks and
    // palettes still held.
    k.releaseAll();
    k = TestKernel();
}

void logEvent(const std::string &name, std::vector<int64_t> args, int64_t result) {
    testKernel().log.emplace_back(name, std::move(args), result);
}

// An empty set means no filter. The names come in call order, repeats included.
std::vector<std::string> callNames(const std::set<std::string> &only) {
    std::vector<std::string> names;
    for (const KernelCall &call : testKernel().log) {
        if (only.empty() || only.count(call.name) != 0) names.push_back(call.name);
    }
    return names;
}

std::vector<KernelCall> callsNamed(const std::string &name) {
    std::vector<KernelCall> calls;
    for (const KernelCall &call : testKernel().log) {
        if (call.name == name) calls.push_back(call);
    }
    return calls;
}

// Blocks go by allocation number, not address, so the order can be compared between runs: freeing
// the second block and then closing gives "free2", "close". A free of an unknown block shows as
// "free0", and a failed close still counts.
std::vector<std::string> releases() {
    std::vector<std::string> out;
    for (const KernelCall &call : testKernel().log) {
        if (call.name == "hostFree") out.push_back("free" + std::to_string(call.args[0]));
        if (call.name == "hostClose") out.push_back("close");
    }
    return out;
}

// Palettes are not part of this check, so one still held doesn't make it false.
bool ledgerEmpty() {
    return testKernel().liveBlocks.empty() && testKernel().open.empty() && testKernel().guardViolations == 0;
}

namespace {

int32_t logged(KernelCall call, int32_t result) {
    call.result = result;
    testKernel().log.push_back(std::move(call));
    return result;
}

uint32_t readLimit(TestKernel &k, uint32_t asked) {
    uint32_t limit = asked;
    if (k.faults.readCap != 0) limit = std::min(limit, k.faults.readCap);
    if (!k.faults.readPattern.empty()) {
        // The pattern repeats by read number, which hostRead has already raised: with {3, 5},
        // reads 1, 2 and 3 are limited to 3, 5 and 3 bytes. A readCap applies as well, and the
        // smaller limit wins.
        const size_t at = static_cast<size_t>(k.readCount - 1) % k.faults.readPattern.size();
        limit = std::min(limit, k.faults.readPattern[at]);
    }
    return limit;
}

}  // namespace

extern "C" {

int32_t FLT_CALL hostOpen(const char *fileName, int32_t flags, int32_t mode) {
    TestKernel &k = testKernel();
    KernelCall call{"hostOpen", {flags, mode}};
    call.text = fileName == nullptr ? "(null)" : fileName;
    if (k.faults.failOpen || fileName == nullptr) return logged(call, -1);
    OpenFile file;
    file.name = fileName;
    if (flags == HOST_OPEN_READ_FLAGS && mode == HOST_OPEN_READ_MODE) {
        if (k.files.count(fileName) == 0) return logged(call, -1);
    } else if (flags == HOST_OPEN_CREATE_FLAGS && mode == HOST_OPEN_CREATE_MODE) {
        // Indexing makes the entry if the name is new; clearing empties it if it exists.
        k.files[fileName].clear();
        file.writable = true;
    } else {
        return logged(call, -1);
    }
    int32_t handle = k.nextHandle++;
    // Handle 0 is given out only while it isn't open already, since a second one would replace the
    // first in the table. The number taken above is handed back, so later handles have no gap.
    if (k.faults.openReturnsZero && k.open.count(0) == 0) {
        handle = 0;
        --k.nextHandle;
    }
    k.open[handle] = file;
    return logged(call, handle);
}

int32_t FLT_CALL hostClose(int32_t handle) {
    TestKernel &k = testKernel();
    // Erasing tells whether the handle was open, so a second close of the same handle gives -1.
    const bool known = k.open.erase(handle) != 0;
    return logged({"hostClose", {handle}}, known ? 0 : -1);
}

int32_t FLT_CALL hostRead(int32_t handle, void *buffer, uint32_t count) {
    TestKernel &k = testKernel();
    // Counted before any check, so a refused read also uses up a number for failReadAt and
    // shortReadAt.
    ++k.readCount;
    KernelCall call{"hostRead", {handle, count}};
    auto it = k.open.find(handle);
    if (it == k.open.end() || k.readCount == k.faults.failReadAt) return logged(call, -1);
    const std::vector<uint8_t> &data = k.files[it->second.name];
    const uint32_t position = it->second.position;
    // A seek may go past the end; without the comparison the unsigned subtraction would wrap to a
    // huge size.
    const uint32_t available = position < data.size() ? static_cast<uint32_t>(data.size()) - position : 0;
    uint32_t got = std::min(available, readLimit(k, count));
    // Halves what the limits left, so 7 bytes become 3 and a single byte becomes 0, which looks
    // like the end of the file.
    if (k.readCount == k.faults.shortReadAt && got != 0) got = got / 2;
    if (got != 0) memcpy(buffer, data.data() + position, got);
    it->second.position += got;
    return logged(call, static_cast<int32_t>(got));
}

int32_t FLT_CALL hostWrite(int32_t handle, const void *buffer, uint32_t count) {
    TestKernel &k = testKernel();
    ++k.writeCount;
    KernelCall call{"hostWrite", {handle, count}};
    auto it = k.open.find(handle);
    if (it == k.open.end() || !it->second.writable) return logged(call, -1);
    uint32_t put = count;
    // One byte fewer is both stored and reported, as on a full disk.
    if (k.writeCount == k.faults.shortWriteAt) put = count == 0 ? 0 : count - 1;
    std::vector<uint8_t> &data = k.files[it->second.name];
    const uint32_t position = it->second.position;
    // Only ever grows the file: writing over a header keeps the data after it, and a gap left by a
    // seek past the end is filled with zeros.
    if (data.size() < position + put) data.resize(position + put);
    if (put != 0) memcpy(data.data() + position, buffer, put);
    it->second.position += put;
    return logged(call, static_cast<int32_t>(put));
}

int32_t FLT_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    TestKernel &k = testKernel();
    KernelCall call{"hostSeek", {handle, offset, origin}};
    auto it = k.open.find(handle);
    // The offset isn't compared with the file size; hostRead and hostWrite deal with a position
    // past the end.
    if (it == k.open.end() || origin != HOST_SEEK_SET || offset < 0) return logged(call, -1);
    it->second.position = static_cast<uint32_t>(offset);
    return logged(call, offset);
}

void *FLT_CALL hostAlloc(uint32_t size) {
    TestKernel &k = testKernel();
    ++k.allocCount;
    KernelCall call{"hostAlloc", {size}};
    void *block = nullptr;
    if (k.allocCount != k.faults.failAllocAt) {
        // Filled with a pattern: the module must not rely on the content.
        block = malloc(static_cast<size_t>(size) + GUARD_BYTES);
        memset(block, 0xA5, size);
        // The guard starts right after the size asked for, so even a write one byte too far is
        // found by hostFree.
        memset(static_cast<uint8_t *>(block) + size, 0xFD, GUARD_BYTES);
        k.liveBlocks[block] = k.allocCount;
        k.blockSizes[block] = size;
    }
    call.result = block == nullptr ? 0 : 1;
    k.log.push_back(call);
    return block;
}

int32_t FLT_CALL hostFree(void *block) {
    TestKernel &k = testKernel();
    auto it = k.liveBlocks.find(block);
    // Covers null, a block freed twice and a pointer that never came from hostAlloc; none of them
    // reaches free().
    if (it == k.liveBlocks.end()) return logged({"hostFree", {0}}, -1);
    const int made = it->second;
    k.liveBlocks.erase(it);
    const uint8_t *guard = static_cast<uint8_t *>(block) + k.blockSizes[block];
    // Stops at the first changed byte, so a damaged block adds one violation however far the
    // overrun went.
    for (uint32_t i = 0; i < GUARD_BYTES; ++i) {
        if (guard[i] != 0xFD) {
            ++k.guardViolations;
            break;
        }
    }
    k.blockSizes.erase(block);
    free(block);
    return logged({"hostFree", {made}}, 1);
}

FltPalette FLT_CALL hostCreatePalette(const uint8_t *colours, int32_t entryCount) {
    TestKernel &k = testKernel();
    KernelCall call{"hostCreatePalette", {entryCount}};
    // Copies four bytes an entry into the log, so tests can check the colours after the caller's
    // array is gone.
    call.bytes.assign(colours, colours + 4 * entryCount);
    // The 16 bytes are left unset and serve as a distinct handle; the kernel owns them until
    // releaseAll().
    void *palette = malloc(16);
    k.palettes.insert(palette);
    call.result = 1;
    k.log.push_back(call);
    return palette;
}

int32_t FLT_CALL hostPrepareForSave(void *unused, HostBitmap *bitmap, int32_t zero) {
    (void)bitmap;
    // Succeeds each time and logs 1 if the first pointer isn't null, so a test can check what was
    // passed.
    return logged({"hostPrepareForSave", {unused == nullptr ? 0 : 1, zero}}, 1);
}

}  // extern "C"
