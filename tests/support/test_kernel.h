// A kernel for unit tests: files in memory, a log of every call with its
// arguments and result, fault injection, and a ledger of what is still held.
// Host callbacks written by tests log into the same list, so one sequence
// shows the order of kernel calls and callbacks together.
#ifndef INGRRLE_TESTS_TEST_KERNEL_H
#define INGRRLE_TESTS_TEST_KERNEL_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "module/host/kernel.h"

// hostFree logs, as its one argument, the number of the hostAlloc that made
// the block, so tests can tell which block was released when.
struct KernelCall {
    KernelCall(std::string callName = "", std::vector<int64_t> callArgs = {}, int64_t callResult = 0)
        : name(std::move(callName)), args(std::move(callArgs)), result(callResult) {}
    std::string name;           // "hostOpen", "hostRead", ... or a test's own event
    std::vector<int64_t> args;  // integer arguments (sizes, counts, flags, handles)
    int64_t result;
    std::string text;           // file name for hostOpen
    std::vector<uint8_t> bytes; // colour array for hostCreatePalette
};

struct KernelFaults {
    int failAllocAt = 0;        // the Nth hostAlloc (1-based) returns null
    int failReadAt = 0;         // the Nth hostRead returns -1
    int shortReadAt = 0;        // the Nth hostRead returns half of what it would (at least 1 byte less)
    uint32_t readCap = 0;       // every read returns at most this many bytes (0: no cap)
    std::vector<uint32_t> readPattern; // if set, successive reads are capped by these sizes, cycling
    int shortWriteAt = 0;       // the Nth hostWrite writes one byte less (at least 0)
    bool failOpen = false;      // every hostOpen returns -1
    bool openReturnsZero = false; // the first handle is 0 instead of 3
};

struct OpenFile {
    std::string name;
    uint32_t position = 0;
    bool writable = false;
};

struct TestKernel {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<int32_t, OpenFile> open;
    std::map<void *, int> liveBlocks;  // block -> which hostAlloc made it (1-based)
    std::map<void *, uint32_t> blockSizes;
    int guardViolations = 0;           // blocks written past their end, found at hostFree
    std::set<void *> palettes;
    std::vector<KernelCall> log;
    KernelFaults faults;
    int allocCount = 0, readCount = 0, writeCount = 0;
    int32_t nextHandle = 3;

    // What is still held at the end of a test program is given back, so that
    // leak checkers see only the module's own leaks.
    void releaseAll();
    ~TestKernel() { releaseAll(); }
};

// The one kernel all services act on; reset() before each test.
TestKernel &testKernel();
void resetTestKernel();
// Adds a test's own event (a callback) to the call log.
void logEvent(const std::string &name, std::vector<int64_t> args = {}, int64_t result = 0);
// Names of the logged calls, in order, optionally only those in `only`.
std::vector<std::string> callNames(const std::set<std::string> &only = {});
std::vector<KernelCall> callsNamed(const std::string &name);
// hostFree and hostClose calls in order, as "freeN" (N: which hostAlloc made
// the block) and "close".
std::vector<std::string> releases();
// Every block carries GUARD_BYTES of a known pattern behind it, checked when
// it is freed, so a write past the end of a block is caught in any build.
constexpr uint32_t GUARD_BYTES = 64;
// True when no block and no handle is still held (palettes belong to the
// host) and no block was written past its end.
bool ledgerEmpty();

#endif
