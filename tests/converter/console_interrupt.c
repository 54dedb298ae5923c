/*
 * Interrupts a program as a Windows user does, from its console: starts it
 * on a console of its own (shared with this program), waits until COUNT
 * temporary files (.NAME.RANDOM.tmp) with bytes in them are in FOLDER, so
 * that its conversions are under way, then sends Ctrl-C to the console and
 * prints the program's exit status ("exit N"), or "ended early" when it
 * finished before it could be interrupted. (Wine delivers Ctrl-C only;
 * its Ctrl-Break fails to send.)
 *
 * usage: console_interrupt FOLDER COUNT STDIN|- PROGRAM [ARG...]
 */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

enum { WAIT_STEPS = 4000, WAIT_STEP_MS = 5, EXIT_WAIT_MS = 30000 };

/* This program stays: it only sends the event. */
static BOOL WINAPI ignoreEvent(DWORD event) {
    (void)event;
    return TRUE;
}

/* Appends one argument, quoted as the C runtime's parser reads it back. */
static void appendArgument(wchar_t *line, size_t size, const wchar_t *argument) {
    size_t at = wcslen(line);
    if (at > 0 && at + 1 < size) line[at++] = L' ';
    if (at + 1 < size) line[at++] = L'"';
    for (const wchar_t *p = argument; *p != L'\0' && at + 3 < size; ++p) {
        size_t slashes = 0;
        while (p[slashes] == L'\\') ++slashes;
        const int beforeQuote = p[slashes] == L'"' || p[slashes] == L'\0';
        for (size_t i = 0; i < (beforeQuote ? 2 * slashes : slashes) && at + 3 < size; ++i) line[at++] = L'\\';
        p += slashes;
        if (*p == L'\0') break;
        if (*p == L'"') line[at++] = L'\\';
        line[at++] = *p;
    }
    line[at++] = L'"';
    line[at] = L'\0';
}

static int countTemporaries(const wchar_t *folder) {
    wchar_t pattern[MAX_PATH * 2];
    swprintf(pattern, sizeof pattern / sizeof pattern[0], L"%ls\\.*.tmp", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        if (found.nFileSizeLow > 0 || found.nFileSizeHigh > 0) ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

int wmain(int argc, wchar_t **argv) {
    if (argc < 5) {
        fputs("usage: console_interrupt FOLDER COUNT STDIN|- PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const wchar_t *folder = argv[1], *stdinPath = argv[3];
    const int count = _wtoi(argv[2]);
    /* A console of our own, not the one (if any) we were started from, so
       that the event reaches the program and no one else; the standard
       streams stay what they were, for us and for the program. */
    const DWORD streams[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE standard[3];
    for (int i = 0; i < 3; ++i) standard[i] = GetStdHandle(streams[i]);
    FreeConsole();
    if (!AllocConsole()) {
        fprintf(stderr, "console_interrupt: no console (%lu)\n", GetLastError());
        return 2;
    }
    for (int i = 0; i < 3; ++i) {
        SetStdHandle(streams[i], standard[i]);
        SetHandleInformation(standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    static wchar_t line[32768];
    for (int i = 4; i < argc; ++i) appendArgument(line, sizeof line / sizeof line[0], argv[i]);
    STARTUPINFOW start = {0};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = standard[0];
    start.hStdOutput = standard[1];
    start.hStdError = standard[2];
    if (wcscmp(stdinPath, L"-") != 0) {
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
        start.hStdInput = CreateFileW(stdinPath, GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, NULL);
        if (start.hStdInput == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "console_interrupt: cannot open %ls\n", stdinPath);
            return 2;
        }
    }
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &start, &child)) {
        fprintf(stderr, "console_interrupt: cannot start %ls (%lu)\n", argv[4], GetLastError());
        return 2;
    }
    /* Ctrl-C goes to every process on the console: this one stays. */
    SetConsoleCtrlHandler(ignoreEvent, TRUE);
    int under_way = 0;
    for (int step = 0; step < WAIT_STEPS && !under_way; ++step) {
        if (WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0) break;
        under_way = countTemporaries(folder) >= count;
        if (!under_way) Sleep(WAIT_STEP_MS);
    }
    if (!under_way) {
        TerminateProcess(child.hProcess, 1);
        puts("ended early");
        return 1;
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        fprintf(stderr, "console_interrupt: cannot send the event (%lu)\n", GetLastError());
        TerminateProcess(child.hProcess, 1);
        return 2;
    }
    DWORD status = 0;
    if (WaitForSingleObject(child.hProcess, EXIT_WAIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        puts("did not end");
        return 1;
    }
    GetExitCodeProcess(child.hProcess, &status);
    printf("exit %lu\n", status);
    return 0;
}
