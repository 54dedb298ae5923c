// The command line on Windows: wmain takes the arguments as the system has
// them (UTF-16) and hands them on in UTF-8; standard input and output carry
// bytes (binary mode); a console shows UTF-8 text; and Ctrl-C, Ctrl-Break
// and the console's closing remove every temporary file of the run, as
// SIGINT, SIGTERM and SIGHUP do on Linux.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "platform/win32_text.h"
#include "converter/cli/console.h"
#include "converter/cli/interrupt.h"

namespace {

// The statuses a shell gives for the signals these stand for: 130 for an
// interrupt (SIGINT), 129 for a console or session that went away (SIGHUP).
constexpr UINT INTERRUPTED_STATUS = 130;
constexpr UINT CONSOLE_GONE_STATUS = 129;

// Set by the handler before it sweeps: the main thread must not end the
// process with a status of its own meanwhile.
std::atomic<bool> interrupted{false};

// The console's output code page before the run: put back at the end, as
// the console is the user's, not ours.
UINT consoleCodePageBefore = 0;

void restoreConsoleCodePage() {
    if (consoleCodePageBefore != 0) SetConsoleOutputCP(consoleCodePageBefore);
}

// Runs on a thread of its own while the workers go on: the temporary files
// go, outputs already moved into place stay, and the process ends at once
// (as a signal would end it, without flushing or running exit handlers a
// worker might be holding a lock of).
BOOL WINAPI onConsoleControl(DWORD event) {
    UINT status;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        status = INTERRUPTED_STATUS;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        status = CONSOLE_GONE_STATUS;
        break;
    default:
        return FALSE;
    }
    interrupted.store(true);
    stopInterruptedBatch();
    ihlRemoveTemporaryFiles();
    if (status == INTERRUPTED_STATUS) {
        settleInterruptedBatch();
        writeInterruptedSummary();
    }
    restoreConsoleCodePage();
    TerminateProcess(GetCurrentProcess(), status);
    return TRUE;
}

// Names and messages are UTF-8: a console shows them as such for the run.
void prepareStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (isTerminal(_fileno(stdout)) || isTerminal(_fileno(stderr))) {
        consoleCodePageBefore = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
        atexit(restoreConsoleCodePage);
    }
}

}  // namespace

// Wildcards in the arguments (*.rle) are expanded by the C runtime before
// wmain, as Windows programs do, since no Windows shell expands them; one
// that matches nothing stays as it was given.
extern "C" {
int _dowildcard = -1;
}

void installInterruptCleanup() {
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void endAsSignalled() {
    // The handler's thread ends the process once its sweep is done.
    if (interrupted.load()) Sleep(INFINITE);
}

// A console, not merely a character device (the CRT's isatty says yes to
// NUL too, which is where output sent nowhere goes).
bool isTerminal(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

int wmain(int argc, wchar_t **wideArgv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(utf8FromWide(wideArgv[i]));
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    prepareStandardStreams();
    return runCommandLine(argc, argv.data());
}
