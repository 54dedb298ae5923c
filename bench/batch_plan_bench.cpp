// The checks a batch makes just before converting, on a batch whose outputs
// are all there already (a rerun with --skip-existing): every output looked
// up among the inputs, then every output marked skipped; and the whole plan
// of the same files as a tree (-r: the walk, the outputs named, their
// collisions looked for, the checks). All should grow with the number of
// files, not with its square.
// Usage: ingrrle_batch_plan_bench [work folder] [files]
// The work folder is removed at the end.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/batch.h"
#include "converter/batch_plan.h"
#include "module/format/raster_format.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "ingrrle_batch_plan_bench";
    const size_t files = argc > 2 ? strtoul(argv[2], nullptr, 10) : 100000;
    fs::remove_all(work);
    fs::create_directories(work / "in");
    fs::create_directories(work / "out");
    // A file of its own for every input and output: what the check looks up.
    // The inputs start as type-9 headers do, so that a walk takes them.
    std::string head(offsetof(RasterHeader, dataTypeCode) + 2, '\0');
    head[0] = static_cast<char>(HEADER_TYPE_CODE & 0xFF);
    head[1] = static_cast<char>(HEADER_TYPE_CODE >> 8);
    head[offsetof(RasterHeader, dataTypeCode)] = DATA_TYPE_RLE_BINARY;
    std::vector<ConvertJob> jobs(files);
    for (size_t i = 0; i < files; ++i) {
        jobs[i].in = (work / "in" / ("sheet" + std::to_string(i) + ".rle")).string();
        jobs[i].out = batchOutputPath((work / "out").string(), jobs[i].in, "png");
        std::ofstream(jobs[i].in) << head;
        std::ofstream(jobs[i].out) << "x";
    }
    auto start = std::chrono::steady_clock::now();
    refuseOutputsThatAreInputs(&jobs);
    const double refusing = secondsSince(start);
    start = std::chrono::steady_clock::now();
    markSkippedJobs(&jobs, SkipRule::Existing);
    const double skipping = secondsSince(start);
    size_t skipped = 0;
    for (const ConvertJob &job : jobs) skipped += job.skipped && !job.refused ? 1 : 0;
    printf("%zu files: outputs that are inputs %.3f s, skip rule %.3f s, %zu skipped\n", files, refusing, skipping,
           skipped);
    BatchRequest request;
    request.files = {(work / "in").string()};
    request.outputDir = (work / "out").string();
    request.recursive = true;
    request.skip = SkipRule::Existing;
    BatchPlan plan;
    std::string error;
    start = std::chrono::steady_clock::now();
    const bool planned = planBatch(request, &plan, &error);
    if (planned) checkBatchOutputs(request, &plan);
    const double planning = secondsSince(start);
    size_t treeSkipped = 0;
    for (const ConvertJob &job : plan.jobs) treeSkipped += job.skipped && !job.out.empty() ? 1 : 0;
    printf("%zu files as a tree (-r): walked, named, checked %.3f s, %zu skipped\n", files, planning, treeSkipped);
    // A tree as deep as it is long: a sheet in each of 1,000 nested
    // folders, whose output folders are made once, each a look or two.
    const size_t depth = 1000;
    fs::path folder = work / "deep";
    fs::create_directories(folder);
    std::string nested = folder.string();
    for (size_t level = 0; level < depth; ++level) {
        std::ofstream(nested + "/s.rle") << head;
        nested += "/d";
        fs::create_directory(nested);
    }
    BatchRequest deep = request;
    deep.files = {folder.string()};
    deep.outputDir = (work / "deep-out").string();
    deep.skip = SkipRule::None;
    BatchPlan deepPlan;
    start = std::chrono::steady_clock::now();
    const bool deepPlanned = planBatch(deep, &deepPlan, &error) && makeBatchFolders(deep, deepPlan, &error);
    printf("a tree %zu folders deep: walked and its output folders made %.3f s\n", depth, secondsSince(start));
    fs::remove_all(work);
    return skipped == files && planned && treeSkipped == files && deepPlanned && deepPlan.jobs.size() == depth ? 0 : 1;
}
