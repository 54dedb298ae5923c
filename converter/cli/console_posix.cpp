// The command line on Linux: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
// remove every temporary file of the run before the signal ends the
// process, as console_win32.cpp does for the console's events.
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "bridge/ingrrle_host.h"
#include "converter/cli/console.h"
#include "converter/cli/interrupt.h"

namespace {

// Ctrl-C, Ctrl-\ (SIGQUIT), a batch system's SIGTERM, a closed terminal or
// a reader of our standard output gone away: the temporary files go,
// outputs already in place stay, and the signal ends the process as it
// would have (SA_RESETHAND has put back its default action). The sweep
// stops new outputs, so the batch may run out of work before the handler's
// thread re-raises: the flags let the main thread end the same way, once
// the sweep is done, instead of exiting with a status of its own.
std::atomic<int> endingSignal{0};
std::atomic<bool> sweepDone{false};

void onTerminatingSignal(int signalNumber) {
    endingSignal.store(signalNumber);
    stopInterruptedBatch();
    ihlRemoveTemporaryFiles();
    if (signalNumber != SIGPIPE) {
        settleInterruptedBatch();
        writeInterruptedSummary();
    }
    sweepDone.store(true);
    raise(signalNumber);
}

}  // namespace

// Where the program would end or report: a signal being handled ends it.
void endAsSignalled() {
    const int signalNumber = endingSignal.load();
    if (signalNumber == 0) return;
    while (!sweepDone.load()) {
        const struct timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    raise(signalNumber);
}

namespace {

void installSignalHandlers() {
    // A write past the file-size limit (ulimit -f) fails as "File too large"
    // instead of killing the process in the middle of a file.
    signal(SIGXFSZ, SIG_IGN);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us (nohup, a background job): left so
        }
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = onTerminatingSignal;
        action.sa_flags = SA_RESETHAND;
        sigfillset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace

void installInterruptCleanup() {
    installSignalHandlers();
}

bool isTerminal(int fd) {
    return isatty(fd) != 0;
}

int main(int argc, char **argv) {
    return runCommandLine(argc, argv);
}
