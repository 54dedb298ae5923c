// The module keeps no state between calls, so loads and saves of different
// files on different threads must give exactly what they give one at a
// time. Run under ThreadSanitizer in the sanitizer pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "interface/ingrrle.h"
#include "standin_kernel/standin_kernel.h"
#include "tests/support/random_rows.h"
#include "tests/support/scratch_folder.h"

namespace {

// Host records for one call; nothing shared between threads.
struct ThreadSaveHost {
    // Must stay the first member: the callbacks receive a pointer to this bitmap and cast it back
    // to the whole record.
    HostBitmap source;
    HostBitmap converted;
    const std::vector<Bytes> *rows;
    Bytes row;
    uint8_t colour[12];
};

// Points the module at buffers inside this call's own record, so concurrent saves never share a
// row or colour array.
int32_t FLT_CALL begin(HostBitmap *bitmap, HostBitmap **converted, int32_t, uint32_t *, uint8_t **row, int32_t,
                       uint32_t, uint32_t, uint8_t **colour) {
    ThreadSaveHost *host = reinterpret_cast<ThreadSaveHost *>(bitmap);
    *converted = &host->converted;
    *row = host->row.data();
    *colour = host->colour;
    return 1;
}
int32_t FLT_CALL end(HostBitmap *, HostBitmap **, uint32_t *, uint8_t **, uint8_t **) { return 1; }
int32_t FLT_CALL getRow(HostBitmap *bitmap, HostBitmap *, uint8_t *row, int32_t index, int32_t, uint32_t, uint32_t,
                        uint32_t, uint8_t *) {
    ThreadSaveHost *host = reinterpret_cast<ThreadSaveHost *>(bitmap);
    const Bytes &source = (*host->rows)[static_cast<size_t>(index)];
    // Copies the whole source row, so the buffer must be at least that long; runJob sizes it from
    // the job's first row.
    memcpy(row, source.data(), source.size());
    return 1;
}

struct ThreadLoadHost {
    // First member for the same reason as in the save record: keepRow casts its address back.
    HostBitmap bitmap;
    std::vector<Bytes> rows;
};

// Rows are copied in order of arrival and the index arguments are ignored, so a change in callback
// order shows up as a difference too.
int32_t FLT_CALL keepRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t, int32_t, uint32_t) {
    ThreadLoadHost *host = reinterpret_cast<ThreadLoadHost *>(bitmap);
    host->rows.emplace_back(row, row + bitmap->bytesPerLine);
    return FLT_OK;
}

struct Job {
    int32_t width;
    uint8_t colour;
    std::vector<Bytes> rows;
};

struct JobResult {
    int32_t saved = 0, loaded = 0;
    Bytes file;
    std::vector<Bytes> rows;
};

// Saves the job's rows to the path, reads the file back, then loads it through the module, so one
// result holds both status codes, the file's bytes and the decoded rows. The job needs at least
// one row, and all its rows must be equally long, since buffer and line sizes come from the first.
JobResult runJob(const Job &job, const std::string &path) {
    JobResult result;
    ThreadSaveHost save;
    // Clears the fields that are not set below, so no run depends on leftover stack contents.
    memset(&save.source, 0, sizeof save.source);
    memset(&save.converted, 0, sizeof save.converted);
    save.source.width = save.converted.width = job.width;
    save.source.height = save.converted.height = static_cast<int32_t>(job.rows.size());
    save.rows = &job.rows;
    save.row.assign(job.rows[0].size(), 0);
    memset(save.colour, job.colour, sizeof save.colour);
    SaveRequest saveRequest;
    memset(&saveRequest, 0, sizeof saveRequest);
    saveRequest.fileName = path.c_str();
    saveRequest.bitmap = &save.source;
    saveRequest.bitsPerPixel = 1;
    saveRequest.beginConversion = begin;
    saveRequest.endConversion = end;
    saveRequest.getRow = getRow;
    result.saved = fltSave(&saveRequest);

    std::ifstream in(path, std::ios::binary);
    result.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    ThreadLoadHost load;
    memset(&load.bitmap, 0, sizeof load.bitmap);
    load.bitmap.width = job.width;
    load.bitmap.height = static_cast<int32_t>(job.rows.size());
    load.bitmap.bytesPerLine = static_cast<uint32_t>(job.rows[0].size());
    LoadRequest loadRequest;
    memset(&loadRequest, 0, sizeof loadRequest);
    loadRequest.fileName = path.c_str();
    loadRequest.bitmap = &load.bitmap;
    loadRequest.rowCallback = keepRow;
    result.loaded = fltLoad(&loadRequest);
    // Each run gives its palette back, because the test ends by expecting no live blocks.
    standinFreePalette(load.bitmap.palette);
    result.rows = std::move(load.rows);
    return result;
}

TEST(Threads, ConcurrentLoadsAndSavesMatchSingleThreadedOnes) {
    const std::filesystem::path dir = scratchFolder();
    std::vector<Job> jobs;
    for (uint32_t i = 0; i < 16; ++i) {
        Job job;
        // Spreads widths over 1 to 7000, mostly not whole bytes: job 0 is 1 pixel wide, job 7 is
        // 6980, job 8 wraps round to 977.
        job.width = static_cast<int32_t>(1 + i * 997 % 7000);
        job.colour = i % 3 == 0 ? 0 : 255;
        // Jobs have 6 to 10 rows, so the seeds i * 100 + y never meet between jobs.
        for (uint32_t y = 0; y < 6 + i % 5; ++y) job.rows.push_back(randomRow(static_cast<uint32_t>(job.width), i * 100 + y, 50 + static_cast<int>(i) * 40));
        jobs.push_back(std::move(job));
    }
    // The reference results are made first, on this thread alone; a failure here stops the test
    // before any thread starts.
    std::vector<JobResult> single;
    for (size_t i = 0; i < jobs.size(); ++i) {
        single.push_back(runJob(jobs[i], (dir / ("single-" + std::to_string(i) + ".rle")).string()));
        ASSERT_EQ(single.back().saved, FLT_OK);
        ASSERT_EQ(single.back().loaded, FLT_OK);
    }

    constexpr int THREADS = 8, ROUNDS = 4;
    // Sized before the threads start and never resized after. Each inner vector is appended to by
    // a single thread, so no lock is needed.
    std::vector<std::vector<JobResult>> results(jobs.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Steps by the thread count, so thread 0 takes jobs 0 and 8, thread 1 takes 1 and
                // 9. No two threads share a job or its path, while later rounds overwrite the same
                // file.
                for (size_t i = static_cast<size_t>(t); i < jobs.size(); i += THREADS) {
                    const std::string path = (dir / ("thread-" + std::to_string(i) + ".rle")).string();
                    results[i].push_back(runJob(jobs[i], path));
                }
            }
        });
    }
    // All threads must have finished before the results and the ledger are read.
    for (std::thread &thread : threads) thread.join();

    for (size_t i = 0; i < jobs.size(); ++i) {
        // Confirms that every round ran, since the loop below would pass on an empty list.
        ASSERT_EQ(results[i].size(), static_cast<size_t>(ROUNDS));
        for (const JobResult &r : results[i]) {
            EXPECT_EQ(r.saved, single[i].saved) << i;
            EXPECT_EQ(r.loaded, single[i].loaded) << i;
            EXPECT_EQ(r.file, single[i].file) << i;
            EXPECT_EQ(r.rows, single[i].rows) << i;
        }
    }
    StandinLedger ledger;
    standinAllocationLedger(&ledger);
    EXPECT_EQ(ledger.liveBlocks, 0) << "every block the module took came back";
}

}  // namespace
