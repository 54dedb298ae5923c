// What the command line needs of the process and its console that Linux and
// Windows do differently: console_posix.cpp (signals, isatty, main) and
// console_win32.cpp (the console's control handler, wmain).
#ifndef INGRRLE_CLI_CONSOLE_H
#define INGRRLE_CLI_CONSOLE_H

// The command line itself, with argv in UTF-8; the exit status.
int runCommandLine(int argc, char **argv);

// Removes every temporary file of the run when the user interrupts it (or
// the system ends it), then ends the process with the interruption's status.
void installInterruptCleanup();

// Whether fd is a terminal (on Windows, a console) a person reads.
bool isTerminal(int fd);

// Where the program would end or report its results: while an
// interruption is being handled, it ends the process as the interruption
// does (so that a batch that ran out of work meanwhile does not exit with
// a status of its own); otherwise it returns at once.
void endAsSignalled();

#endif
