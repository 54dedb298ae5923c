// The batch report's lines and its log: every line's text, the tail a run
// left unfinished cut back however long it is, and a line that does not
// fit cut away whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "converter/batch_report.h"
#include "tests/support/scratch_folder.h"

namespace {

// Checks the text reportLine gives for an entry, and what the report file holds after unfinished,
// foreign or oversized content. The file tests plant bytes with writeAll, run openBatchReport,
// writeReportLine and closeBatchReport on them, and compare the whole file through readAll.
// uniquePath gives each case a file of its own, so nothing one case leaves is seen by the next.
// The write that runs out of room is done in a forked child, because its signal setting and
// file-size limit hold for a whole process.
std::string readAll(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream closes when the function returns, so the data is in the file before the report is
// opened on it. Length comes from the string, so zero bytes are written too.
void writeAll(const std::string &path, const std::string &data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << data;
}

// The counter runs on through all tests of the process, giving names such as 1-tail.jsonl and
// 2-tail.jsonl.
std::string uniquePath(const std::string &name) {
    static int counter = 0;
    return scratchFolder() + "/" + std::to_string(++counter) + "-" + name;
}

// A complete entry that the cases then alter. Status and reason stay at ReportEntry's defaults,
// which the first case expects to print as "converted" and null.
ReportEntry converted(const std::string &input, const std::string &output) {
    ReportEntry entry;
    entry.input = input;
    entry.output = output;
    entry.width = 640;
    entry.height = 480;
    entry.dpi = 300;
    entry.outputSize = 1234;
    entry.sha256 = std::string(64, 'a');
    return entry;
}

// Repeats the size and digest set by converted(), so a change to either has to be made in both
// places.
const std::string DIGEST_TAIL = "\"outputSize\":1234,\"sha256\":\"" + std::string(64, 'a') + "\"}\n";

struct LineCase {
    const char *name;
    ReportEntry entry;
    std::string expected;
};

TEST(ReportLines, EachEntryIsOneLineOfTheProgramsMembers) {
    // Keeps the size and digest from converted(), to show that a failed status alone turns both
    // into null.
    ReportEntry failed = converted("bad.rle", "o/bad.png");
    failed.status = ReportStatus::Failed;
    failed.reason = "ends inside its header";
    // Zero stands for unknown in these three, and the line shows null for it.
    failed.width = failed.height = 0;
    failed.dpi = 0;
    ReportEntry skipped = converted("s.rle", "o/s.png");
    skipped.status = ReportStatus::Skipped;
    skipped.dpi = 72.5;
    ReportEntry unsized = converted("a.rle", "/dev/stdout");
    // A size of -1 and an empty digest both become null while the status stays converted.
    unsized.outputSize = -1;
    unsized.sha256.clear();
    ReportEntry noOutput = failed;
    noOutput.input = "tree/locked";
    noOutput.output.clear();
    // A name that is not UTF-8 is shown with U+FFFD (ef bf bd) for the bad byte, and its exact
    // bytes follow in hex: ff 2e 72 6c 65 is \xff.rle. A valid non-ASCII name is left as it is and
    // gets no such member.
    const LineCase cases[] = {
        {"converted", converted("a.rle", "o/a.png"),
         "{\"input\":\"a.rle\",\"output\":\"o/a.png\",\"status\":\"converted\",\"reason\":null,\"width\":640,"
         "\"height\":480,\"dpi\":300," + DIGEST_TAIL},
        {"a failure has a reason and no digest, whatever it was given", failed,
         "{\"input\":\"bad.rle\",\"output\":\"o/bad.png\",\"status\":\"failed\",\"reason\":\"ends inside its header\","
         "\"width\":null,\"height\":null,\"dpi\":null,\"outputSize\":null,\"sha256\":null}\n"},
        {"skipped, a fractional resolution", skipped,
         "{\"input\":\"s.rle\",\"output\":\"o/s.png\",\"status\":\"skipped\",\"reason\":null,\"width\":640,"
         "\"height\":480,\"dpi\":72.5," + DIGEST_TAIL},
        {"an output that is not a file of its own", unsized,
         "{\"input\":\"a.rle\",\"output\":\"/dev/stdout\",\"status\":\"converted\",\"reason\":null,\"width\":640,"
         "\"height\":480,\"dpi\":300,\"outputSize\":null,\"sha256\":null}\n"},
        {"no output", noOutput,
         "{\"input\":\"tree/locked\",\"output\":null,\"status\":\"failed\",\"reason\":\"ends inside its header\","
         "\"width\":null,\"height\":null,\"dpi\":null,\"outputSize\":null,\"sha256\":null}\n"},
        {"names that are not UTF-8 get their bytes", converted("\xff.rle", "o/\xff.png"),
         "{\"input\":\"\xef\xbf\xbd.rle\",\"inputBytes\":\"ff2e726c65\",\"output\":\"o/\xef\xbf\xbd.png\","
         "\"outputBytes\":\"6f2fff2e706e67\",\"status\":\"converted\",\"reason\":null,\"width\":640,\"height\":480,"
         "\"dpi\":300," + DIGEST_TAIL},
        {"names JSON escapes, on one line", converted("a\n\"b\\\x1b.rle", "caf\xc3\xa9.png"),
         "{\"input\":\"a\\n\\\"b\\\\\\u001b.rle\",\"output\":\"caf\xc3\xa9.png\",\"status\":\"converted\","
         "\"reason\":null,\"width\":640,\"height\":480,\"dpi\":300," + DIGEST_TAIL},
    };
    for (const LineCase &c : cases) EXPECT_EQ(reportLine(c.entry), c.expected) << c.name;
}

struct TailCase {
    const char *name;
    std::string before;
    std::string after;  // what the report holds once opened
    bool told;          // a note says a tail was cut
};

TEST(ReportLog, AnUnfinishedLastLineIsCutBackOnOpen) {
    const std::string line = "{\"input\":\"a\"}\n";
    // The tail is looked for backwards, 64 KiB at a time.
    const std::string longTail = "{" + std::string(70000, 'x');
    // The brace and 65534 x's are 65535 bytes, so the last 65536 bytes of the file begin with the
    // newline that ends the whole line.
    const std::string tailOfOneLook = "{" + std::string(65535 - 1, 'x');  // the newline is the look's first byte
    // One byte more fills that last look entirely, and the newline is found only by going back a
    // second time.
    const std::string tailPastOneLook = "{" + std::string(65536 - 1, 'x');  // the newline ends the second look
    const TailCase cases[] = {
        {"an empty report", "", "", false},
        {"whole lines", line + line, line + line, false},
        {"a cut last line", line + "{\"inp", line, true},
        {"only a cut line", "{\"inp", "", true},
        {"a tail longer than a look", line + longTail, line, true},
        {"a newline first in the last look", line + tailOfOneLook, line, true},
        {"a newline just before the last look", line + tailPastOneLook, line, true},
        {"zeros after a crash", line + std::string(4096, '\0'), line, true},
    };
    for (const TailCase &c : cases) {
        const std::string path = uniquePath("tail.jsonl");
        writeAll(path, c.before);
        BatchReport report;
        std::string note, error;
        ASSERT_TRUE(openBatchReport(path, &report, &note, &error)) << c.name << ": " << error;
        // Appending a line shows that writing resumes exactly at the cut: the file must be the
        // kept part plus this line, with no gap or leftover.
        ASSERT_TRUE(writeReportLine(&report, line, &error)) << c.name << ": " << error;
        closeBatchReport(&report);
        EXPECT_EQ(readAll(path), c.after + line) << c.name;
        EXPECT_EQ(!note.empty(), c.told) << c.name << ": " << note;
    }
}

TEST(ReportLog, AFileThatIsNotAReportIsLeftAsItIs) {
    // The second text ends without a newline, so it would lose "more" if it were taken for a
    // report with an unfinished line.
    for (const std::string &data : {std::string("\x89PNG\r\n\x1a\n"), std::string("notes\nmore")}) {
        const std::string path = uniquePath("other");
        writeAll(path, data);
        BatchReport report;
        std::string note, error;
        EXPECT_FALSE(openBatchReport(path, &report, &note, &error));
        EXPECT_NE(error.find("is not a report"), std::string::npos) << error;
        EXPECT_EQ(readAll(path), data);
    }
}

// In a child process, under a file-size limit that a line crosses: the
// write stops part way, as on a full disk.
int writePastLimit(const std::string &path, const std::string &first, const std::string &second) {
    // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with an
    // error the report can handle.
    signal(SIGXFSZ, SIG_IGN);
    BatchReport report;
    std::string note, error;
    // Every step has its own exit code, since the parent learns only that number.
    if (!openBatchReport(path, &report, &note, &error)) return 10;
    if (!writeReportLine(&report, first, &error)) return 11;
    // The first line is 18 bytes, so the limit is 28 and 10 bytes of the second, 313 bytes long,
    // still fit. That leaves a partial line to be cut away.
    struct rlimit limit = {static_cast<rlim_t>(first.size() + 10), static_cast<rlim_t>(first.size() + 10)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
    if (writeReportLine(&report, second, &error)) return 13;  // it must not fit
    // The line is counted as lost, but the report is not broken and can be tried again.
    if (report.linesLost != 1 || report.broken) return 14;
    if (writeReportLine(&report, second, &error)) return 15;  // nor the next try
    if (report.linesLost != 2) return 16;
    closeBatchReport(&report);
    return 0;
}

TEST(ReportLog, ALineThatDoesNotFitIsCutAwayWhole) {
    const std::string path = uniquePath("full.jsonl");
    const std::string first = "{\"input\":\"first\"}\n";
    const std::string second = "{\"input\":\"" + std::string(300, 's') + "\"}\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and buffered output inherited from the parent, and keeps the
    // child from running on into the remaining tests.
    if (child == 0) _exit(writePastLimit(path, first, second));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(path), first);  // not a byte of the line cut short
}

}  // namespace
