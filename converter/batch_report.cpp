#include "converter/batch_report.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <unordered_map>

#include "converter/batch_plan.h"
#include "converter/json_text.h"
#include "converter/world_file.h"
#include "converter/written_output.h"
#include "platform/platform_files.h"

namespace {

const char *statusName(ReportStatus status) {
    return status == ReportStatus::Skipped ? "skipped" : status == ReportStatus::Failed ? "failed" : "converted";
}

JsonValue dimensionOrNull(int64_t value) { return value > 0 ? JsonValue(value) : JsonValue(nullptr); }

// A resolution shown as the whole number the header stores, where it is one.
JsonValue dpiValue(double dpi) {
    // Written as a negation so that NaN gives null as well as zero and negative values.
    if (!(dpi > 0)) return JsonValue(nullptr);
    if (dpi == static_cast<double>(static_cast<int64_t>(dpi))) return JsonValue(static_cast<int64_t>(dpi));
    return JsonValue(dpi);
}

// NAME (readable) and NAMEBytes (exact, where the readable form is not) on
// `line`, as info --json names a file: "file" and "fileBytes".
void addName(JsonValue *line, const char *member, const std::string &name) {
    JsonValue entry = JsonValue::object();
    addFileMember(&entry, name);
    (*line)[member] = entry["file"];
    if (entry.contains("fileBytes")) (*line)[std::string(member) + "Bytes"] = entry["fileBytes"];
}

// Writes all of text; false with errno, *done saying how much went out.
bool writeWhole(int fd, const std::string &text, size_t *sent) {
    size_t &done = *sent;
    done = 0;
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

// ---- Where a name lands -------------------------------------------------

using FileIdentity = PlatformFileIdentity;

// As the kernel's own limit on a chain of links.
constexpr int MOST_LINKS_FOLLOWED = 40;

bool sameIdentity(const FileIdentity &a, const FileIdentity &b) { return a.volume == b.volume && a.index == b.index; }

size_t lastNameStart(const std::string &path) {
    size_t start = path.size();
    while (start > 0 && !platformEndsFolder(path[start - 1])) --start;
    return start;
}

// The folder a name is made in, as a path that can be looked at.
std::string folderPart(const std::string &path) {
    const size_t start = lastNameStart(path);
    if (start == 0) return ".";
    if (start == 1 || path[start - 1] == ':') return path.substr(0, start);  // "/" and "C:"
    return path.substr(0, start - 1);
}

// What a name is, or would be once made: the file there (links followed),
// else its folder and last name, so that two names of one file, or of a
// file to come, are seen to be one.
struct Landing {
    bool exists = false;
    FileIdentity file{};
    bool folderKnown = false;
    FileIdentity folder{};
    std::string name;
};

// Folders looked at once each, however many outputs they hold.
using FolderCache = std::unordered_map<std::string, std::pair<bool, FileIdentity>>;

// Where a name that leads nowhere yet will make its file: a dangling
// symbolic link's target (as opening it to create follows it), else itself.
std::string nameToBeMade(const std::string &path) {
    std::string name = path;
    for (int hops = 0; hops < MOST_LINKS_FOLLOWED; ++hops) {
        std::string target;
        if (!platformLinkTarget(name.c_str(), &target) || target.empty()) break;
        const bool absolute = platformEndsFolder(target[0]);
        const size_t start = lastNameStart(name);
        name = absolute || start == 0 ? target : name.substr(0, start) + target;
    }
    return name;
}

Landing landingOf(const std::string &given, FolderCache *folders) {
    Landing landing;
    landing.exists = platformFileIdentity(given.c_str(), &landing.file);
    if (landing.exists) return landing;
    const std::string path = nameToBeMade(given);
    const std::string folder = folderPart(path);
    auto found = folders->find(folder);
    if (found == folders->end()) {
        FileIdentity identity{};
        const bool known = platformFileIdentity(folder.c_str(), &identity);
        found = folders->emplace(folder, std::make_pair(known, identity)).first;
    }
    landing.folderKnown = found->second.first;
    landing.folder = found->second.second;
    landing.name = path.substr(lastNameStart(path));
    return landing;
}

bool sameLanding(const Landing &a, const Landing &b) {
    if (a.exists || b.exists) return a.exists && b.exists && sameIdentity(a.file, b.file);
    // (Names compared as the file system tells them apart: OUT.PNG is out.png on Windows.)
    return a.folderKnown && b.folderKnown && sameIdentity(a.folder, b.folder) &&
           platformNameKey(a.name) == platformNameKey(b.name);
}

// How a job's input or output is named where it is a stream: the file
// behind the process's standard input or output.
std::string inputLookedAt(const std::string &in) { return in == STANDARD_STREAM ? "/dev/stdin" : in; }
std::string outputLookedAt(const std::string &out) { return out == STANDARD_STREAM ? "/dev/stdout" : out; }

// Cuts a tail left without its newline; the bytes cut, or -1 with errno.
int64_t cutUnfinishedLine(int fd, int64_t size) {
    char chunk[64 * 1024];
    int64_t end = size;
    while (end > 0) {
        const int64_t start = end > static_cast<int64_t>(sizeof chunk) ? end - static_cast<int64_t>(sizeof chunk) : 0;
        const int64_t got = platformReadAt(fd, chunk, end - start, start);
        if (got != end - start) return -1;
        for (int64_t i = got; i > 0; --i) {
            if (chunk[i - 1] != '\n') continue;
            const int64_t keep = start + i;
            if (keep == size) return 0;
            return platformCutFile(fd, keep) == 0 ? size - keep : -1;
        }
        end = start;
    }
    return platformCutFile(fd, 0) == 0 ? size : -1;
}

// Refuses a file that is not a report, and cuts back a cut last line.
bool checkReportTail(BatchReport *report, std::string *note, std::string *error) {
    int64_t size = 0;
    if (platformFileKind(report->fd, &size) != PLATFORM_REGULAR_FILE || size == 0) return true;
    char first = 0;
    if (platformReadAt(report->fd, &first, 1, 0) != 1) return true;  // may append, may not read: as it is
    if (first != '{') {
        *error = report->path + ": is not a report (JSON lines, one object each); name another file";
        return false;
    }
    const int64_t cut = cutUnfinishedLine(report->fd, size);
    if (cut < 0) {
        report->systemError = errno;
        *error = report->path + ": cannot cut back the report's unfinished last line: " + strerror(errno);
        return false;
    }
    if (cut > 0) {
        *note = report->path + ": the report's last line was cut short (" + std::to_string(cut) +
                " bytes, by a run that ended while writing it); cut back";
    }
    return true;
}

}  // namespace

std::string reportLine(const ReportEntry &entry) {
    JsonValue line = JsonValue::object();
    addName(&line, "input", entry.input);
    if (entry.output.empty()) {
        line["output"] = nullptr;
    } else {
        addName(&line, "output", entry.output);
    }
    line["status"] = statusName(entry.status);
    // A failure's reason, or why a walk passed an entry over.
    const bool told = entry.status == ReportStatus::Failed || !entry.reason.empty();
    line["reason"] = told ? JsonValue(entry.reason) : JsonValue(nullptr);
    line["width"] = dimensionOrNull(entry.width);
    line["height"] = dimensionOrNull(entry.height);
    line["dpi"] = dpiValue(entry.dpi);
    const bool sized = entry.status != ReportStatus::Failed && entry.outputSize >= 0;
    line["outputSize"] = sized ? JsonValue(entry.outputSize) : JsonValue(nullptr);
    line["sha256"] = sized ? JsonValue(entry.sha256) : JsonValue(nullptr);
    return jsonText(line) + "\n";
}

ReportEntry reportEntryFor(const ConvertJob &job, const std::string &shownInput) {
    ReportEntry entry;
    entry.input = shownInput;
    entry.output = job.out;
    entry.status = job.skipped ? ReportStatus::Skipped : job.outcome.ok ? ReportStatus::Converted : ReportStatus::Failed;
    entry.reason = job.outcome.ok && !job.skipped ? "" : job.outcome.message;
    entry.width = job.outcome.width;
    entry.height = job.outcome.height;
    entry.dpi = job.outcome.dpi;
    if (entry.status == ReportStatus::Converted) {
        entry.outputSize = job.outcome.writtenSize;
        entry.sha256 = job.outcome.writtenSha256;
    } else if (entry.status == ReportStatus::Skipped && !existingFileDigest(job.out, &entry.outputSize, &entry.sha256)) {
        entry.outputSize = -1;  // gone since it was judged there: told without
    }
    return entry;
}

std::string reportClash(const std::string &path, const std::vector<ConvertJob> &jobs, bool worldFiles) {
    FolderCache folders;
    const Landing report = landingOf(path, &folders);
    const std::string named = "--report " + path + ": ";
    for (const ConvertJob &job : jobs) {
        // (A job without an output, an entry of a tree that is not read,
        // reads nothing.)
        if (job.out.empty()) continue;
        FileIdentity input{};
        if (report.exists && platformFileIdentity(inputLookedAt(job.in).c_str(), &input) &&
            sameIdentity(input, report.file)) {
            const std::string shown = job.in == STANDARD_STREAM ? "standard input" : job.in;
            return named + "it is the input " + shown + ", which the report would be written into; name another file";
        }
        const std::string world = worldFiles && job.out != STANDARD_STREAM ? worldFilePathFor(job.out) : "";
        for (const std::string &output : {outputLookedAt(job.out), world}) {
            if (output.empty() || !sameLanding(landingOf(output, &folders), report)) continue;
            const std::string shown = job.out == STANDARD_STREAM ? "standard output" : output;
            return named + "it is the output " + shown + " of " + job.in +
                   ", which would be written over the report; name another file";
        }
    }
    return "";
}

bool openBatchReport(const std::string &path, BatchReport *report, std::string *note, std::string *error) {
    report->path = path;
    note->clear();
    report->fd = platformOpenForAppending(path.c_str());
    report->systemError = 0;
    if (report->fd < 0) {
        report->systemError = errno;
        const char *why = errno == ENXIO ? "it is a FIFO no process reads" : strerror(errno);
        *error = path + ": cannot open the report: " + why;
        return false;
    }
    int64_t size = 0;
    const int kind = platformFileKind(report->fd, &size);
    if (kind == PLATFORM_FOLDER) {
        report->systemError = EISDIR;
        *error = path + ": cannot open the report: " + strerror(EISDIR);
        closeBatchReport(report);
        return false;
    }
    report->regular = kind == PLATFORM_REGULAR_FILE;
    if (checkReportTail(report, note, error)) return true;
    closeBatchReport(report);
    return false;
}

bool writeReportLine(BatchReport *report, const std::string &line, std::string *error) {
    if (report->broken) {
        ++report->linesLost;
        return false;
    }
    // One write per line on a descriptor opened to append. Where the write
    // stops part way (a full disk), the part is cut away again: the next
    // line, or the next run's, starts a line of its own.
    int64_t before = -1;
    if (report->regular && platformFileKind(report->fd, &before) != PLATFORM_REGULAR_FILE) before = -1;
    size_t sent = 0;
    if (writeWhole(report->fd, line, &sent)) return true;
    const int failure = errno;
    ++report->linesLost;
    *error = report->path + ": cannot write the report: " + strerror(failure);
    if (sent > 0 && (before < 0 || platformCutFile(report->fd, before) != 0)) report->broken = true;
    errno = failure;
    return false;
}

void closeBatchReport(BatchReport *report) {
    // The descriptor is -1 when no report was opened, so closing is harmless then, and also when
    // repeated.
    if (report->fd >= 0) close(report->fd);
    report->fd = -1;
}
