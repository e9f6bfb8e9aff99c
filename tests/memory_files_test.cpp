// Jobs run on files held in memory: the same new files as on disk, and the
// same guards.
#include <gtest/gtest.h>

#include <string>

#include "app/job_settings.h"
#include "convert/drill.h"
#include "convert/drilled.h"
#include "convert/files.h"
#include "convert/mask.h"
#include "convert/outline.h"
#include "fixtures.h"
#include "test_support.h"

namespace {

// Stored names use forward slashes; the drilled-copy request below asks for "cam\\top.gbr".
MemoryFiles example_sources() {
  return {{"board_outline.grb", kOutlineSource},
          {"drill_file.drl", kDrillSource},
          {"top_solder_mask.grb", kMaskSource},
          {"cam/top.gbr", kCopperSource}};
}

TEST(MemoryFiles, ConversionsWriteWhatTheyWriteOnDisk) {
  MemoryFiles files = example_sources();
  // From here until the reset with nullptr, the conversions read and write entries of files
  // instead of disk.
  use_memory_files(&files);
  JobSettings job;
  job.run_stamp = kStamp;
  EXPECT_EQ(convert_outline(job), kDone);
  EXPECT_EQ(convert_drill(job), kDone);
  EXPECT_EQ(convert_mask(job, job.top_mask_source, job.new_top_mask), kDone);
  // A backslash in a stored name separates folders here too.
  job.requests.push_back({"cam\\top.gbr", {Offset{}}, 0});
  EXPECT_EQ(create_drilled_copies(job, job.requests.back()), kDone);
  use_memory_files(nullptr);

  // Each of the four conversions adds exactly one file.
  EXPECT_EQ(job.files_created, 4u);
  EXPECT_EQ(files["outline_poly.gbr"], kOutlineExpected);
  EXPECT_EQ(files["holes.gbr"], kDrillExpected);
  EXPECT_EQ(files["top_smask_poly.gbr"], kMaskExpected);
  EXPECT_EQ(files["cam/top_drilled.gbr"], kCopperDrilledExpected);
  // The sources are read, never rewritten.
  EXPECT_EQ(files["board_outline.grb"], kOutlineSource);
}

TEST(MemoryFiles, SourcesAreGuardedAndMissingOnesReported) {
  MemoryFiles files = example_sources();
  use_memory_files(&files);
  JobSettings job;
  job.run_stamp = kStamp;
  // Naming a stored source as the output makes creation fail instead of overwriting it.
  job.new_outline = "drill_file.drl";  // a source: never overwritten
  EXPECT_EQ(convert_outline(job), kCreateFailed);
  job.new_outline = "outline_poly.gbr";
  job.outline_source = "missing.grb";
  EXPECT_EQ(convert_outline(job), kSourceMissing);
  EXPECT_FALSE(source_exists("missing.grb"));
  EXPECT_TRUE(source_exists("cam\\top.gbr"));
  use_memory_files(nullptr);

  EXPECT_EQ(job.files_created, 0u);
  // Equal size shows neither failed run added an entry.
  EXPECT_EQ(files.size(), example_sources().size());
  EXPECT_EQ(files["drill_file.drl"], kDrillSource);
}

}  // namespace
