// Stop-gap: tests of interim_record_reader.h, deleted with it.
#include "report/interim_record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_records.h"

namespace velmora::report {
namespace {

TEST(ReportReader, TornAndForeignLinesAreProblemsWithTheirLineNumbers) {
  const std::string good = installer::record_line(report_samples::sample_records().front());
  const std::string text = good + good.substr(0, 40) + good + "\nnot json\n[1]\n" +
                           "{\"time\":\"2026-13-01T00:00:00Z\",\"serial\":\"x\"}\n" +
                           good.substr(0, good.size() - 1);  // no final line break
  interim::RecordReader reader(std::make_unique<platform::MemorySource>(text), "r.jsonl");
  std::vector<std::string> seen;
  installer::InstallRecord record;
  for (auto step = reader.next(record); step && *step != interim::RecordReader::Step::End;
       step = reader.next(record)) {
    seen.push_back(*step == interim::RecordReader::Step::Record ? "record"
                                                                : reader.problem().text());
  }
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0], "record");
  EXPECT_TRUE(seen[1].starts_with("r.jsonl:2: ")) << seen[1];
  EXPECT_TRUE(seen[2].starts_with("r.jsonl:3: blank")) << seen[2];
  EXPECT_TRUE(seen[3].starts_with("r.jsonl:4: not a record line")) << seen[3];
  EXPECT_TRUE(seen[4].starts_with("r.jsonl:5: not a record line")) << seen[4];
  EXPECT_TRUE(seen[5].starts_with("r.jsonl:6: not a record line")) << seen[5];
  EXPECT_EQ(seen[6], "record");
}

}  // namespace
}  // namespace velmora::report
