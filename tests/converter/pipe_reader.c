/*
 * Takes what a program writes to a named pipe, as a Windows program reading
 * another's output does: makes the pipe PIPE (\\.\pipe\NAME), starts the
 * program, which is to name the pipe as its output, copies every byte it
 * writes there to the file RECEIVED, and prints the program's exit status
 * ("exit N", with ", nothing through the pipe" when it never opened it or
 * the copy failed).
 *
 * usage: pipe_reader PIPE RECEIVED PROGRAM [ARG...]
 */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

enum { EXIT_WAIT_MS = 30000, LINE_SIZE = 32768 };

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

/* Waits for the program to open the pipe; false when it ends first. */
static int awaitClient(HANDLE pipe, HANDLE process) {
    OVERLAPPED connecting = {0};
    connecting.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (ConnectNamedPipe(pipe, &connecting) || GetLastError() == ERROR_PIPE_CONNECTED) return 1;
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    HANDLE either[2] = {connecting.hEvent, process};
    if (WaitForMultipleObjects(2, either, FALSE, EXIT_WAIT_MS) == WAIT_OBJECT_0) return 1;
    CancelIo(pipe);
    return 0;
}

/* Everything the one client writes, until it closes its end. */
static int copyPipe(HANDLE pipe, HANDLE received) {
    char buffer[65536];
    OVERLAPPED reading = {0};
    reading.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, NULL, &reading) && GetLastError() != ERROR_IO_PENDING) {
            return GetLastError() == ERROR_BROKEN_PIPE;
        }
        if (!GetOverlappedResult(pipe, &reading, &got, TRUE)) return GetLastError() == ERROR_BROKEN_PIPE;
        if (got > 0 && (!WriteFile(received, buffer, got, &put, NULL) || put != got)) return 0;
    }
}

int wmain(int argc, wchar_t **argv) {
    if (argc < 4) {
        fputs("usage: pipe_reader PIPE RECEIVED PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, NULL);
    HANDLE received = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (pipe == INVALID_HANDLE_VALUE || received == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "pipe_reader: cannot make the pipe or the file (%lu)\n", GetLastError());
        return 2;
    }
    static wchar_t line[LINE_SIZE];
    for (int i = 3; i < argc; ++i) appendArgument(line, LINE_SIZE, argv[i]);
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[3], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "pipe_reader: cannot start the program (%lu)\n", GetLastError());
        return 2;
    }
    const int copied = awaitClient(pipe, process.hProcess) && copyPipe(pipe, received);
    CloseHandle(received);
    DWORD status = 1;
    if (WaitForSingleObject(process.hProcess, EXIT_WAIT_MS) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        TerminateProcess(process.hProcess, 1);
        puts("did not end");
        return 1;
    }
    printf(copied ? "exit %lu\n" : "exit %lu, nothing through the pipe\n", status);
    return 0;
}
