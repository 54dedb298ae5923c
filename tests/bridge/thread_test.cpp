// The module keeps no state between calls, so loads and saves of different
// files on different threads, driven through the host layer as every host
// drives them, must give exactly what they give one at a time. Run under
// ThreadSanitizer in the sanitizer pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bridge/ingrrle_host.h"
#include "standin_kernel/standin_kernel.h"
#include "tests/support/random_rows.h"
#include "tests/support/scratch_folder.h"

namespace {

// One image to save and load back. Threads share it by const reference and nothing writes to it
// once the jobs are built.
struct Job {
    int32_t width;
    uint8_t colour;
    std::vector<Bytes> rows;
};

// Holds all that one run can be compared by, so that the checks wait until the threads have
// joined.
struct JobResult {
    // The host layer's result codes; `loaded` keeps the first failure of the open or of a read.
    int32_t saved = 0, loaded = 0;
    Bytes file;
    std::vector<Bytes> rows;
};

// Copies by the size of the source row, so every row must be as long as the width given in the
// options asks for.
int32_t jobRow(void *user, int32_t rowIndex, uint8_t *row) {
    const Job *job = static_cast<const Job *>(user);
    const Bytes &source = job->rows[static_cast<size_t>(rowIndex)];
    memcpy(row, source.data(), source.size());
    return 1;
}

// Needs at least one row, since the row size comes from rows[0]. The path must belong to one
// thread at a time: the file is written, then read twice.
JobResult runJob(const Job &job, const std::string &path) {
    JobResult result;
    const int32_t height = static_cast<int32_t>(job.rows.size());
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, job.width, height);
    memset(options.zeroColour, job.colour, sizeof options.zeroColour);
    IhlError error;
    // The cast only fits the job through the void pointer; jobRow turns it back to const.
    result.saved = ihlWriteFile(path.c_str(), &options, jobRow, const_cast<Job *>(&job), &error);

    std::ifstream in(path, std::ios::binary);
    result.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    IhlReader *reader = nullptr;
    IhlInfo info;
    result.loaded = ihlOpenFile(path.c_str(), &reader, &info, &error);
    if (result.loaded != IHL_OK) return result;
    const size_t rowBytes = job.rows[0].size();
    Bytes band(rowBytes * 3);
    // The reader's own position drives the loop, so the last band shrinks to what is left: 7 rows
    // come as 3, 3 and 1. A failed read ends it and adds no rows.
    while (result.loaded == IHL_OK && ihlNextRow(reader) < height) {
        const int32_t count = std::min(3, height - ihlNextRow(reader));
        result.loaded = ihlReadRows(reader, band.data(), count, rowBytes, &error);
        for (int32_t i = 0; i < count && result.loaded == IHL_OK; ++i) {
            result.rows.emplace_back(band.begin() + static_cast<ptrdiff_t>(i * rowBytes),
                                     band.begin() + static_cast<ptrdiff_t>((i + 1) * rowBytes));
        }
    }
    ihlClose(reader);
    return result;
}

TEST(Threads, ConcurrentLoadsAndSavesMatchSingleThreadedOnes) {
    const std::filesystem::path dir = scratchFolder();
    std::vector<Job> jobs;
    for (uint32_t i = 0; i < 16; ++i) {
        Job job;
        // Widths run from 1 to 6980 and mostly end inside a byte; job 8 gets 1 + 7976 % 7000 =
        // 977.
        job.width = static_cast<int32_t>(1 + i * 997 % 7000);
        job.colour = i % 3 == 0 ? 0 : 255;
        for (uint32_t y = 0; y < 6 + i % 5; ++y) job.rows.push_back(randomRow(static_cast<uint32_t>(job.width), i * 100 + y, 50 + static_cast<int>(i) * 40));
        jobs.push_back(std::move(job));
    }
    std::vector<JobResult> single;
    for (size_t i = 0; i < jobs.size(); ++i) {
        single.push_back(runJob(jobs[i], (dir / ("single-" + std::to_string(i) + ".rle")).string()));
        ASSERT_EQ(single.back().saved, IHL_OK);
        ASSERT_EQ(single.back().loaded, IHL_OK);
    }

    constexpr int THREADS = 8, ROUNDS = 4;
    // Sized before any thread starts, so the outer vector never moves while threads append to its
    // elements.
    std::vector<std::vector<JobResult>> results(jobs.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Thread t takes jobs t and t + 8, so each result list and each path has a single
                // thread and needs no lock. Later rounds overwrite the same files.
                for (size_t i = static_cast<size_t>(t); i < jobs.size(); i += THREADS) {
                    const std::string path = (dir / ("thread-" + std::to_string(i) + ".rle")).string();
                    results[i].push_back(runJob(jobs[i], path));
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_EQ(results[i].size(), static_cast<size_t>(ROUNDS));
        for (const JobResult &r : results[i]) {
            EXPECT_EQ(r.saved, single[i].saved) << i;
            EXPECT_EQ(r.loaded, single[i].loaded) << i;
            EXPECT_EQ(r.file, single[i].file) << i;
            EXPECT_EQ(r.rows, single[i].rows) << i;
        }
    }
    StandinLedger ledger;
    // Asked after the join, when no call can still hold a block.
    standinAllocationLedger(&ledger);
    EXPECT_EQ(ledger.liveBlocks, 0) << "every block the module took came back";
}

}  // namespace
