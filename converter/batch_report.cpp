#include "converter/batch_report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "platform/platform_files.h"
#include "converter/json_text.h"
#include "converter/sha256.h"

namespace {

const char *statusName(const ConvertJob &job) {
    if (job.skipped) return "skipped";
    return job.outcome.ok ? "converted" : "failed";
}

JsonValue dimensionOrNull(int64_t value) { return value > 0 ? JsonValue(value) : JsonValue(nullptr); }

// A resolution shown as the whole number the header stores, where it is one.
JsonValue dpiValue(double dpi) {
    if (!(dpi > 0)) return JsonValue(nullptr);
    if (dpi == static_cast<double>(static_cast<int64_t>(dpi))) return JsonValue(static_cast<int64_t>(dpi));
    return JsonValue(dpi);
}

JsonValue reportEntry(const ConvertJob &job, const std::string &shownInput) {
    JsonValue entry = JsonValue::object();
    addFileMember(&entry, shownInput);
    // "file" is the name info --json uses; a report calls it the input.
    JsonValue line = JsonValue::object();
    line["input"] = entry["file"];
    if (entry.contains("fileBytes")) line["inputBytes"] = entry["fileBytes"];
    const bool written = job.outcome.ok;  // converted, or skipped as already there
    line["output"] = job.out.empty() ? JsonValue(nullptr) : JsonValue(job.out);
    line["status"] = statusName(job);
    // A failure's reason, or why a walk passed an entry over.
    line["reason"] = job.outcome.message.empty() ? JsonValue(nullptr) : JsonValue(job.outcome.message);
    line["width"] = dimensionOrNull(job.outcome.width);
    line["height"] = dimensionOrNull(job.outcome.height);
    line["dpi"] = dpiValue(job.outcome.dpi);
    std::string digest;
    int64_t size = 0;
    if (written && !job.out.empty() && fileSha256(job.out, &digest, &size)) {
        line["outputSize"] = size;
        line["sha256"] = digest;
    } else {
        line["outputSize"] = nullptr;
        line["sha256"] = nullptr;
    }
    return line;
}

bool writeWhole(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool openBatchReport(const std::string &path, BatchReport *report, std::string *error) {
    report->path = path;
    report->fd = platformOpenForAppending(path.c_str());
    if (report->fd >= 0) return true;
    *error = path + ": cannot open the report: " + strerror(errno);
    return false;
}

bool writeReportLine(BatchReport *report, const ConvertJob &job, const std::string &shownInput, std::string *error) {
    // One write per line on a descriptor opened to append: a line is never
    // cut into by another, and an interrupted run leaves whole lines.
    if (writeWhole(report->fd, jsonText(reportEntry(job, shownInput)) + "\n")) return true;
    *error = report->path + ": cannot write the report: " + strerror(errno);
    return false;
}

void closeBatchReport(BatchReport *report) {
    if (report->fd >= 0) close(report->fd);
    report->fd = -1;
}

bool fileSha256(const std::string &path, std::string *digest, int64_t *size) {
    const int fd = platformOpenForReading(path.c_str());
    if (fd < 0) return false;
    Sha256 hash;
    sha256Start(&hash);
    std::vector<uint8_t> buffer(256 * 1024);
    *size = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int readError = errno;
            close(fd);
            errno = readError;
            return false;
        }
        if (got == 0) break;
        sha256Add(&hash, buffer.data(), static_cast<size_t>(got));
        *size += got;
    }
    close(fd);
    uint8_t bytes[SHA256_BYTES];
    sha256Finish(&hash, bytes);
    digest->clear();
    for (const uint8_t byte : bytes) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", byte);
        *digest += hex;
    }
    return true;
}
