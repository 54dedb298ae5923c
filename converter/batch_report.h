// A batch's report (--report FILE): one JSON object per input, one line
// each (JSON Lines), written as each input finishes, so that an archive can
// show what was converted, also when the run was cut short.
#ifndef INGRRLE_CONVERTER_BATCH_REPORT_H
#define INGRRLE_CONVERTER_BATCH_REPORT_H

#include <stdint.h>

#include <string>

#include "converter/batch.h"

struct BatchReport {
    int fd = -1;
    std::string path;
};

// Opens the report for appending (created when missing): a rerun adds its
// lines after those of the runs before it, so that together they tell the
// whole story of a batch.
bool openBatchReport(const std::string &path, BatchReport *report, std::string *error);
// Appends the job's line in one write. `shownInput` is the input as messages
// name it.
bool writeReportLine(BatchReport *report, const ConvertJob &job, const std::string &shownInput, std::string *error);
void closeBatchReport(BatchReport *report);

// The SHA-256 of a file's bytes, in lower-case hexadecimal, and its size;
// false with errno when it cannot be read.
bool fileSha256(const std::string &path, std::string *digest, int64_t *size);

#endif
