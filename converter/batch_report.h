// A batch's report (--report FILE): one JSON object per input, one line
// each (JSON Lines), appended as each input finishes, so that an archive
// can show what was converted, also when the run was cut short. The
// program and the C interface (the Python batch) both write through this,
// so that their lines are the same.
//
// The report is a log that survives what stops a run: a line is written
// whole or not at all (a line cut short, by a full disk, is cut away at
// once, and a tail left cut by a run that died is cut back when the next
// run opens the report), and it is never one of the batch's inputs or
// outputs.
#ifndef INGRRLE_CONVERTER_BATCH_REPORT_H
#define INGRRLE_CONVERTER_BATCH_REPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "converter/batch.h"

enum class ReportStatus { Converted, Failed, Skipped };

// What a line tells of one input. Names are bytes, shown exactly: one that
// is not valid UTF-8 gets its bytes in hexadecimal beside its readable
// form ("inputBytes", "outputBytes").
struct ReportEntry {
    std::string input;
    std::string output;  // empty: none
    ReportStatus status = ReportStatus::Converted;
    std::string reason;  // why it failed; empty otherwise
    int32_t width = 0, height = 0;  // 0 where the image was never read
    double dpi = 0;                 // 0: none
    int64_t outputSize = -1;        // -1: no size and digest told
    std::string sha256;
};

// The entry's line, newline included.
std::string reportLine(const ReportEntry &entry);

// The entry for a job once it has finished: `shownInput` is the input as
// messages name it. A converted output's size and digest are the ones its
// conversion took as it was put in place; a skipped one's are read from
// the file there (when it is a regular file).
ReportEntry reportEntryFor(const ConvertJob &job, const std::string &shownInput);

// Why the report may not be `path`: the file one of the jobs reads (the
// report would be appended to it), or the name one of their outputs (or,
// with worldFiles, world files) is put at, or the same file (a conversion
// would replace it or write into it). Empty when it is none of them. One
// look at each name: linear in the jobs.
std::string reportClash(const std::string &path, const std::vector<ConvertJob> &jobs, bool worldFiles);

struct BatchReport {
    int fd = -1;
    std::string path;
    bool regular = false;  // a file whose failed lines can be cut away
    bool broken = false;   // a line went out in part where it cannot be cut: no more lines
    int64_t linesLost = 0;  // lines that could not be written
    int systemError = 0;    // why it could not be opened (errno); 0 when refused for what it is
};

// Opens the report for appending (created when missing): a rerun adds its
// lines after those of the runs before it, so that together they tell the
// whole story of a batch. A file already there must be a report (begin
// with "{"): another file is refused rather than appended to or cut. A last
// line without its newline (a run that ended mid-line) is cut back, and
// *note says so; a FIFO no process reads is refused, so that nothing waits
// before the batch starts.
bool openBatchReport(const std::string &path, BatchReport *report, std::string *note, std::string *error);
// Appends the line in one write. When it fails, what went out of it is cut
// away again, and later lines are still tried (counted in linesLost when
// they fail too); false with the reason.
bool writeReportLine(BatchReport *report, const std::string &line, std::string *error);
void closeBatchReport(BatchReport *report);

#endif
