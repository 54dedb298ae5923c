// Drives ingrrle.dll exactly as a host would: the library loaded at run
// time, the entry points taken by export number, and every record built as
// raw bytes at its published offsets. It includes no header of the module,
// so it checks the layout the host relies on rather than our own idea of it.
// Usage: abi_check WORK_DIR   (run with ingrrle.dll and QUILLON.DLL at hand)
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "../support/host_answers.h"

namespace {

// The calling conventions are part of what is tested: on a 32-bit host a __cdecl caller clears the
// stack and a WINAPI callee does, so a mismatch upsets the stack even where the arguments arrive
// intact.
typedef int32_t(__cdecl *EntryPoint)(void *request);
typedef BOOL(WINAPI *DllMainFn)(HINSTANCE, DWORD, LPVOID);
typedef int32_t(__cdecl *OpenFn)(const char *, int32_t, int32_t);
typedef int32_t(__cdecl *CloseFn)(int32_t);
typedef void(__cdecl *FreePaletteFn)(void *);

// A failed check is counted and printed but does not stop the run; main turns the count into the
// exit code.
int failures = 0, passes = 0;
void check(bool ok, const char *what) {
    if (ok) {
        ++passes;
    } else {
        ++failures;
        printf("FAIL: %s\n", what);
    }
}

// Copies through memcpy because record fields need not be aligned: the callback pointers of a save
// request start at the odd offset 1423.
void put32(uint8_t *record, size_t offset, uint32_t value) { memcpy(record + offset, &value, 4); }
// Fields lie four bytes apart, so a build with wider pointers is stopped at compile time before it
// can overwrite the neighbouring field.
void putPtr(uint8_t *record, size_t offset, const void *pointer) {
    static_assert(sizeof(pointer) == 4, "a 32-bit host");
    memcpy(record + offset, &pointer, 4);
}
uint32_t get32(const uint8_t *record, size_t offset) {
    uint32_t value;
    memcpy(&value, record + offset, 4);
    return value;
}
// Stores the low byte first whatever the machine: 510 becomes FE 01.
void put16(std::vector<uint8_t> &bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A 12 x 3 file: a 1024-byte header and hand-written runs.
std::vector<uint8_t> exampleFile() {
    std::vector<uint8_t> file(1024, 0);
    put16(file, 0, 0x0908);
    put16(file, 2, 510);
    put16(file, 4, 9);
    put16(file, 184, 12);
    put16(file, 188, 3);
    file[511] = 3;
    // Runs alternate white and black, and each row starts and ends with a white one, of length 0
    // if need be. Each row adds up to 12: {12} is all white, {0, 12, 0} all black, and {4, 4, 4}
    // has pixels 4 to 7 black.
    const uint16_t runs[] = {12, 0, 12, 0, 4, 4, 4};
    for (uint16_t run : runs) {
        file.push_back(static_cast<uint8_t>(run));
        file.push_back(static_cast<uint8_t>(run >> 8));
    }
    return file;
}

// What rowCallback saw, kept for main to check after fltLoad returns. Nothing resets it, so it
// fits a single load; the answer tables use a callback and a record of their own.
struct LoadSeen {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<int32_t> flags, indices, counts;
    bool argsOk = true;
} loadSeen;
// Has to be set before fltLoad is called, since rowCallback reads the row length through it.
uint8_t *loadBitmap = nullptr;

int32_t __cdecl rowCallback(uint32_t data, void *bitmap, uint8_t *row, int32_t flags, int32_t index,
                            int32_t count, uint32_t param) {
    if (data != 0xD00DFEEDu || param != 0x12345678u || bitmap != loadBitmap) loadSeen.argsOk = false;
    // Copies as many bytes as the bitmap record gives per row at offset 20, padding included, so
    // stray bits behind the last pixel are seen as well.
    loadSeen.rows.emplace_back(row, row + get32(loadBitmap, 20));
    loadSeen.flags.push_back(flags);
    loadSeen.indices.push_back(index);
    loadSeen.counts.push_back(count);
    return 1;
}

// The buffers this host lends to a save and the tally of its callbacks. The source and request
// pointers must be set before fltSave, because the callbacks compare against them and getRow
// writes through the request.
struct SaveHost {
    uint8_t converted[52];
    uint8_t row[2];
    uint8_t colour[12];
    uint8_t *source;
    uint8_t *request;
    int begins = 0, ends = 0, rows = 0;
    bool argsOk = true;
} saveHost;

int32_t __cdecl beginConversion(void *bitmap, void **converted, int32_t bitsPerPixel, uint32_t *slot,
                                uint8_t **row, int32_t one, uint32_t arg1, uint32_t arg2, uint8_t **colour) {
    ++saveHost.begins;
    // The slot must be the address of the request's own field at offset 16, not of a copy, as
    // getRow later changes that field in place.
    if (bitmap != saveHost.source || bitsPerPixel != 1 || one != 1 || arg1 != 0xA1 || arg2 != 0xA2 ||
        reinterpret_cast<uint8_t *>(slot) != saveHost.request + 16) {
        saveHost.argsOk = false;
    }
    *converted = saveHost.converted;
    *row = saveHost.row;
    *colour = saveHost.colour;
    return 1;
}

// Takes the addresses of the module's variables where getRow takes their values, and checks that
// each still holds what beginConversion put there.
int32_t __cdecl endConversion(void *bitmap, void **converted, uint32_t *slot, uint8_t **row, uint8_t **colour) {
    ++saveHost.ends;
    if (bitmap != saveHost.source || *converted != saveHost.converted || *row != saveHost.row ||
        *colour != saveHost.colour || reinterpret_cast<uint8_t *>(slot) != saveHost.request + 16) {
        saveHost.argsOk = false;
    }
    return 1;
}

int32_t __cdecl getRow(void *bitmap, void *converted, uint8_t *row, int32_t index, int32_t count,
                       uint32_t slot, uint32_t arg1, uint32_t arg2, uint8_t *colour) {
    ++saveHost.rows;
    // The slot value has to be read afresh for each row: row 0 expects 700, then the callback
    // stores 701 in the request, and row 1 expects 701. A module that kept the first value would
    // fail at row 1.
    if (bitmap != saveHost.source || converted != saveHost.converted || row != saveHost.row ||
        count != 1 || slot != 700u + static_cast<uint32_t>(index) || arg1 != 0xA1 || arg2 != 0xA2 ||
        colour != saveHost.colour) {
        saveHost.argsOk = false;
    }
    // Row 0: pixels 0..3 black; row 1: all white. The slot moves on per row.
    row[0] = index == 0 ? 0xF0 : 0x00;
    row[1] = 0x00;
    put32(saveHost.request, 16, 701u + static_cast<uint32_t>(index));
    return 1;
}

// A host that answers from the tables of host_answers.h: the answer under
// test for row ANSWERED_ROW (or for BeginConversion), 1 everywhere else.
struct AnswerHost {
    // Every answer starts at 1, so a case changes just the one it tests and the other callbacks go
    // on succeeding.
    int32_t rowAnswer = 1, getRowAnswer = 1, beginAnswer = 1;
    int rows = 0, getRows = 0, ends = 0;
    uint8_t converted[52];
    uint8_t row[2];
    uint8_t colour[12];
} answerHost;

int32_t __cdecl answeringRowCallback(uint32_t, void *, uint8_t *, int32_t, int32_t index, int32_t, uint32_t) {
    // Counted before answering, so the row that gets the answer under test is included and the
    // total shows how far the load went.
    ++answerHost.rows;
    return index == ANSWERED_ROW ? answerHost.rowAnswer : 1;
}

int32_t __cdecl answeringBegin(void *, void **converted, int32_t, uint32_t *, uint8_t **row, int32_t, uint32_t,
                               uint32_t, uint8_t **colour) {
    *converted = answerHost.converted;
    *row = answerHost.row;
    *colour = answerHost.colour;
    // The three buffers are handed over even when the answer is a refusal, so the cases differ in
    // the answer alone.
    return answerHost.beginAnswer;
}

int32_t __cdecl answeringEnd(void *, void **, uint32_t *, uint8_t **, uint8_t **) {
    ++answerHost.ends;
    return 1;
}

int32_t __cdecl answeringGetRow(void *, void *, uint8_t *row, int32_t index, int32_t, uint32_t, uint32_t, uint32_t,
                                uint8_t *) {
    ++answerHost.getRows;
    row[0] = 0x0F;
    row[1] = 0x00;
    return index == ANSWERED_ROW ? answerHost.getRowAnswer : 1;
}

// Adds the answer to the text, since one description serves a whole table and would not tell which
// case failed.
void checkCase(bool ok, const char *what, int32_t answer) {
    char text[160];
    snprintf(text, sizeof text, "%s (answer %ld)", what, static_cast<long>(answer));
    check(ok, text);
}

// Tells whether the file can be opened for reading; one that is there but locked counts as absent.
bool fileExists(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

// Every answer of the tables, through the DLL's own entry points.
void checkAnswerTables(EntryPoint load, EntryPoint save, FreePaletteFn freePalette, const std::string &inPath,
                       const std::string &work) {
    // exampleFile writes its height as a plain 3, so this ties it to the constant by which the
    // save cases size their image.
    static_assert(ANSWER_IMAGE_ROWS == 3, "the example file has three rows");
    for (const RowAnswerCase &c : ROW_ANSWERS) {
        // Both records are new and zeroed for each case, so a load that stores no palette leaves a
        // null at offset 40 and not the pointer of the case before.
        uint8_t request[92], bitmap[52];
        memset(request, 0, sizeof request);
        memset(bitmap, 0, sizeof bitmap);
        put32(bitmap, 8, 12);
        put32(bitmap, 12, 3);
        put32(bitmap, 20, 2);
        putPtr(request, 0, inPath.c_str());
        putPtr(request, 4, bitmap);
        putPtr(request, 8, reinterpret_cast<void *>(answeringRowCallback));
        // Clears the counters and puts all answers back to 1, so it must come before the answer
        // under test is set.
        answerHost = AnswerHost();
        answerHost.rowAnswer = c.answer;
        checkCase(load(request) == c.loadResult, "fltLoad returns the table's result", c.answer);
        checkCase(answerHost.rows == c.rowsDelivered, "fltLoad delivers the table's rows", c.answer);
        void *palette;
        memcpy(&palette, bitmap + 40, 4);
        if (freePalette != nullptr) freePalette(palette);
    }

    const std::string outPath = work + "\\abi_answers.rle";
    uint8_t source[52];
    memset(source, 0, sizeof source);
    put32(source, 8, 12);
    put32(source, 12, ANSWER_IMAGE_ROWS);
    // The last callback pointer sits at 1431 and takes four bytes, which makes the record 1435
    // bytes long.
    static uint8_t request[1435];
    memset(request, 0, sizeof request);
    putPtr(request, 0, outPath.c_str());
    putPtr(request, 4, source);
    put32(request, 8, 1);
    putPtr(request, 1423, reinterpret_cast<void *>(answeringBegin));
    putPtr(request, 1427, reinterpret_cast<void *>(answeringEnd));
    putPtr(request, 1431, reinterpret_cast<void *>(answeringGetRow));
    // Replaces the whole of answerHost, so each loop calls it first and sets its answer
    // afterwards; the other way round the answer would be back at 1.
    auto prepare = [] {
        answerHost = AnswerHost();
        memset(answerHost.converted, 0, sizeof answerHost.converted);
        put32(answerHost.converted, 8, 12);
        put32(answerHost.converted, 12, ANSWER_IMAGE_ROWS);
        memset(answerHost.colour, 255, sizeof answerHost.colour);
    };
    for (const GetRowAnswerCase &c : GET_ROW_ANSWERS) {
        prepare();
        answerHost.getRowAnswer = c.answer;
        checkCase(save(request) == c.saveResult, "fltSave returns the GetRow table's result", c.answer);
        checkCase(answerHost.getRows == c.getRowCalls, "fltSave asks for the table's rows", c.answer);
        // A conversion that was begun has to be ended exactly once, also when a row's answer cuts
        // the save short.
        checkCase(answerHost.ends == 1, "EndConversion once after a GetRow answer", c.answer);
    }
    for (const BeginAnswerCase &c : BEGIN_ANSWERS) {
        // Removes what the save before it left, so that fileExists speaks of this case alone.
        DeleteFileA(outPath.c_str());
        prepare();
        answerHost.beginAnswer = c.answer;
        checkCase(save(request) == c.saveResult, "fltSave returns the BeginConversion table's result", c.answer);
        checkCase(fileExists(outPath) == c.fileCreated, "the file is created only after success", c.answer);
        // A refused BeginConversion must lead to no GetRow call at all; otherwise all three rows
        // are asked for.
        checkCase(answerHost.getRows == (c.fileCreated ? ANSWER_IMAGE_ROWS : 0), "rows asked for", c.answer);
        // EndConversion is expected even where BeginConversion's answer was a refusal.
        checkCase(answerHost.ends == 1, "EndConversion once after a BeginConversion answer", c.answer);
    }
}

// A file that cannot be opened gives an empty vector, which then fails the comparison with the
// expected bytes.
std::vector<uint8_t> readWhole(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    // An int and not a byte, so that EOF stays distinct from the data byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

}  // namespace

// Names reach the kernel in UTF-8, as everywhere in our hosts: a file whose
// name is not ASCII is opened and made by that name, not by its bytes read
// in the ANSI code page.
void checkUtf8Names(OpenFn hostOpen, CloseFn hostClose, const std::string &work, const std::vector<uint8_t> &file) {
    const std::string folder = work + "\\";
    const std::wstring wideFolder(folder.begin(), folder.end());  // the work folder's name is ASCII
    // Made through the wide-character call, so the name on disk is right without any help from the
    // functions under test.
    const std::wstring wideIn = wideFolder + L"abi_\u00e9t\u00e9_\u65e5.rle";
    const HANDLE made = CreateFileW(wideIn.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    WriteFile(made, file.data(), static_cast<DWORD>(file.size()), &put, nullptr);
    // The file was opened with no sharing, so hostOpen could not open it while this handle lives.
    CloseHandle(made);
    // The same name in UTF-8 bytes: C3 A9 is U+00E9 and E6 97 A5 is U+65E5. Read in a single-byte
    // code page they would spell another name, and the open would fail.
    const int32_t reading = hostOpen((folder + "abi_\xc3\xa9t\xc3\xa9_\xe6\x97\xa5.rle").c_str(), 0x8000, 0x100);
    check(reading >= 0, "hostOpen opens a file by its UTF-8 name");
    if (reading >= 0) hostClose(reading);
    // The literal is split because a hex escape runs on over every hex digit: the b and e of "ber"
    // would otherwise be taken into \xbc.
    const int32_t creating = hostOpen((folder + "abi_\xc3\xbc" "ber.rle").c_str(), 0x8302, 0x80);
    check(creating >= 0, "hostOpen creates a file with a UTF-8 name");
    if (creating >= 0) hostClose(creating);
    const std::wstring wideOut = wideFolder + L"abi_\u00fcber.rle";
    // A successful open is not enough, since a file made under a garbled name would open too; the
    // wide name settles it.
    check(GetFileAttributesW(wideOut.c_str()) != INVALID_FILE_ATTRIBUTES, "the file made has the name given");
    // Deleting both keeps a file from an earlier run from passing the name check in the next.
    DeleteFileW(wideIn.c_str());
    DeleteFileW(wideOut.c_str());
}

int main(int argc, char **argv) {
    const std::string work = argc > 1 ? argv[1] : ".";
    // The result is not tested, as the call also fails when the folder is already there.
    CreateDirectoryA(work.c_str(), nullptr);

    HMODULE module = LoadLibraryA("ingrrle.dll");
    HMODULE kernel = LoadLibraryA("QUILLON.DLL");
    check(module != nullptr, "ingrrle.dll loads");
    check(kernel != nullptr, "QUILLON.DLL loads");
    // Comes after both checks so that a run lacking both libraries reports both.
    if (module == nullptr || kernel == nullptr) return 1;

    // MAKEINTRESOURCEA puts the number where the name pointer would go; GetProcAddress looks up by
    // number when the upper half of that value is zero.
    DllMainFn dllMain = reinterpret_cast<DllMainFn>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
    EntryPoint info = reinterpret_cast<EntryPoint>(GetProcAddress(module, MAKEINTRESOURCEA(100)));
    EntryPoint load = reinterpret_cast<EntryPoint>(GetProcAddress(module, MAKEINTRESOURCEA(101)));
    EntryPoint save = reinterpret_cast<EntryPoint>(GetProcAddress(module, MAKEINTRESOURCEA(102)));
    check(dllMain && info && load && save, "exports 1, 100, 101 and 102 exist");
    // Looking up by name must give the address found by number, so a host may use either.
    check(GetProcAddress(module, "fltInfo") == reinterpret_cast<FARPROC>(info), "fltInfo is number 100");
    check(GetProcAddress(module, "fltLoad") == reinterpret_cast<FARPROC>(load), "fltLoad is number 101");
    check(GetProcAddress(module, "fltSave") == reinterpret_cast<FARPROC>(save), "fltSave is number 102");
    check(GetProcAddress(module, "DllMain") == reinterpret_cast<FARPROC>(dllMain), "DllMain is number 1");
    bool gap = true;
    // Once a number turns out to be taken, gap stays false and the && skips the remaining lookups.
    for (int n = 2; n < 100; ++n) gap = gap && GetProcAddress(module, MAKEINTRESOURCEA(n)) == nullptr;
    check(gap, "export numbers 2 to 99 are unassigned");
    // The entry points are called below without further tests, so a missing one ends the run here.
    if (!(dllMain && info && load && save)) return 1;
    // Reason 3 is DLL_THREAD_DETACH, so this direct call announces neither a load nor an unload of
    // the library.
    check(dllMain(nullptr, 3, nullptr) == 1, "DllMain returns 1");

    OpenFn hostOpen = reinterpret_cast<OpenFn>(GetProcAddress(kernel, MAKEINTRESOURCEA(189)));
    CloseFn hostClose = reinterpret_cast<CloseFn>(GetProcAddress(kernel, MAKEINTRESOURCEA(188)));
    // Looked up by name and allowed to be missing: each use tests the pointer first.
    FreePaletteFn freePalette = reinterpret_cast<FreePaletteFn>(GetProcAddress(kernel, "standinFreePalette"));

    // This file serves the probe, the load and, at the very end, the answer tables, so it has to
    // stay in place until then.
    const std::string inPath = work + "\\abi_in.rle";
    const std::vector<uint8_t> file = exampleFile();
    FILE *f = fopen(inPath.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);

    // Probe.
    uint8_t infoRequest[12], fileInfo[68];
    // The fill patterns make writes visible: a FileInfo byte that no longer reads 0xCD was written
    // by the module, and one that still does was not.
    memset(infoRequest, 0xEE, sizeof infoRequest);
    memset(fileInfo, 0xCD, sizeof fileInfo);
    const int32_t handle = hostOpen(inPath.c_str(), 0x8000, 0x100);
    put32(infoRequest, 4, static_cast<uint32_t>(handle));
    putPtr(infoRequest, 8, fileInfo);
    check(info(infoRequest) == 1, "fltInfo succeeds");
    // The probe works on a handle the host opened, and the host closes it.
    hostClose(handle);
    check(get32(fileInfo, 0) == 122, "formatCode at 0");
    check(get32(fileInfo, 20) == 12 && get32(fileInfo, 24) == 3, "width at 20, height at 24");
    check(get32(fileInfo, 28) == 1, "bitsPerPixel at 28");
    check(get32(fileInfo, 36) == 12, "imageSize at 36");

    checkUtf8Names(hostOpen, hostClose, work, file);
    // Eleven bytes are the ten characters and the closing zero, so the name takes up offsets 40 to
    // 50 and byte 51 is the first beyond it.
    check(memcmp(fileInfo + 40, "Run Length", 11) == 0, "compressionName at 40");
    check(get32(fileInfo, 60) == 0 && get32(fileInfo, 64) == 0, "auxInfo1 and auxInfo2 at 60 and 64");
    // Bytes 4 and 19 bound the gap between formatCode and the width, 32 follows bitsPerPixel, and
    // 51 follows the name.
    check(fileInfo[4] == 0xCD && fileInfo[19] == 0xCD && fileInfo[32] == 0xCD && fileInfo[51] == 0xCD,
          "unlisted FileInfo bytes untouched");

    // Load.
    uint8_t loadRequest[92], bitmap[52];
    memset(loadRequest, 0xEE, sizeof loadRequest);
    memset(bitmap, 0x5C, sizeof bitmap);
    put32(bitmap, 8, 12);
    put32(bitmap, 12, 3);
    // Twelve pixels need two bytes, but the record asks for four per row, so the rows below also
    // show that the padding arrives as zeros.
    put32(bitmap, 20, 4);
    loadBitmap = bitmap;
    putPtr(loadRequest, 0, inPath.c_str());
    putPtr(loadRequest, 4, bitmap);
    putPtr(loadRequest, 8, reinterpret_cast<void *>(rowCallback));
    put32(loadRequest, 12, 0x12345678u);
    put32(loadRequest, 88, 0xD00DFEEDu);
    check(load(loadRequest) == 1, "fltLoad succeeds");
    check(loadSeen.argsOk, "RowCallback gets callbackData, bitmap and callbackParam");
    check(loadSeen.rows.size() == 3, "three rows delivered");
    // Guards the indexing below when fewer rows came than expected; the check above has already
    // counted that failure.
    if (loadSeen.rows.size() == 3) {
        check(loadSeen.rows[0] == std::vector<uint8_t>({0, 0, 0, 0}), "row 0 all white");
        // The first pixel is the highest bit and black is 1: twelve black pixels fill FF and the
        // upper half of F0, and the four spare bits stay 0.
        check(loadSeen.rows[1] == std::vector<uint8_t>({0xFF, 0xF0, 0, 0}), "row 1 all black");
        check(loadSeen.rows[2] == std::vector<uint8_t>({0x0F, 0x00, 0, 0}), "row 2 pixels 4 to 7");
        // Every row carries 3; the first adds 4 to make 7, and the last adds 8 to make 11.
        check(loadSeen.flags == std::vector<int32_t>({7, 3, 11}), "flags 7, 3, 11");
        check(loadSeen.indices == std::vector<int32_t>({0, 1, 2}), "row indices");
        check(loadSeen.counts == std::vector<int32_t>({1, 1, 1}), "one row per call");
    }
    // The pattern the record was filled with would still be here had the module stored nothing.
    check(get32(bitmap, 40) != 0x5C5C5C5Cu, "palette stored at 40");
    check(get32(bitmap, 44) == 0 && get32(bitmap, 48) == 0, "auxWord1 and auxWord2 cleared");
    check(bitmap[0] == 0x5C && bitmap[16] == 0x5C && bitmap[24] == 0x5C, "unlisted bitmap bytes untouched");
    void *palette;
    memcpy(&palette, bitmap + 40, 4);
    if (freePalette != nullptr) freePalette(palette);

    // Save.
    static uint8_t saveRequest[1435];
    uint8_t source[52];
    memset(saveRequest, 0xEE, sizeof saveRequest);
    memset(source, 0, sizeof source);
    put32(source, 8, 12);
    put32(source, 12, 2);
    memset(saveHost.converted, 0, sizeof saveHost.converted);
    put32(saveHost.converted, 8, 12);
    put32(saveHost.converted, 12, 2);
    memset(saveHost.colour, 0, sizeof saveHost.colour);
    saveHost.colour[8] = saveHost.colour[9] = saveHost.colour[10] = 255;
    saveHost.source = source;
    // getRow stores the next slot value through this pointer, so it must be the very record passed
    // to fltSave.
    saveHost.request = saveRequest;
    const std::string outPath = work + "\\abi_out.rle";
    putPtr(saveRequest, 0, outPath.c_str());
    putPtr(saveRequest, 4, source);
    put32(saveRequest, 8, 1);
    // The starting slot value, which getRow expects to be handed back for row 0.
    put32(saveRequest, 16, 700);
    put32(saveRequest, 20, 0xA1);
    put32(saveRequest, 24, 0xA2);
    putPtr(saveRequest, 1423, reinterpret_cast<void *>(beginConversion));
    putPtr(saveRequest, 1427, reinterpret_cast<void *>(endConversion));
    putPtr(saveRequest, 1431, reinterpret_cast<void *>(getRow));
    check(save(saveRequest) == 1, "fltSave succeeds");
    check(saveHost.begins == 1 && saveHost.ends == 1 && saveHost.rows == 2, "conversion callbacks called as expected");
    check(saveHost.argsOk, "conversion callbacks get the request's values and the module's slots");
    const std::vector<uint8_t> written = readWhole(outPath);
    std::vector<uint8_t> expected = exampleFile();
    // Keeps the example's header and drops its runs; the height is then set to the two rows saved.
    expected.resize(1024);
    put16(expected, 188, 2);
    expected[194] = 4;
    // Pairs of low and high byte: row 0 is 0 white, 4 black and 8 white, and row 1 is 12 white.
    // With the header that makes 1032 bytes, and the comparison covers the length too.
    const uint8_t runs[] = {0, 0, 4, 0, 8, 0, 12, 0};
    expected.insert(expected.end(), runs, runs + sizeof runs);
    check(written == expected, "saved file holds the header and the runs 0, 4, 8 and 12");

    checkAnswerTables(load, save, freePalette, inPath, work);

    printf("%d passed, %d failed\n", passes, failures);
    // The exit code is 1 after any failed check, so a script can judge the run without reading the
    // output.
    return failures == 0 ? 0 : 1;
}
