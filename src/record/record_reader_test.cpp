#include "record/record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "record/line_writer.h"

namespace velmora::record {
namespace {

using Step = RecordReader::Step;

InstallRecord numbered(int n) {
  InstallRecord record;
  record.unix_seconds = 1797412345 + static_cast<std::uint64_t>(n);
  record.installer_version = "0.1.0";
  record.device = {"VLM" + std::to_string(n), "rockchip", "BDL4330QL", "11"};
  record.device_name = "Display " + std::to_string(n);
  record.tasks = {{"Stopping Papyrix", "done", 120, std::nullopt},
                  {"Updating app", n % 3 == 0 ? "failed" : "done", 7, std::nullopt}};
  record.exit_status = n % 3 == 0 ? 1 : 0;
  return record;
}

// Hands out its bytes `step` at a time, so that lines straddle reads; fails from `failing_at`.
class Trickle final : public platform::ByteSource {
 public:
  Trickle(std::string bytes, std::size_t step, std::size_t failing_at = SIZE_MAX)
      : bytes_(std::move(bytes)), step_(step), failing_at_(failing_at) {}
  platform::IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    if (at_ >= failing_at_) return tl::unexpected(platform::io_error("bad sector"));
    const std::size_t count = std::min({size, step_, bytes_.size() - at_, failing_at_ - at_});
    std::copy_n(bytes_.data() + at_, count, buffer);
    at_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::size_t step_;
  std::size_t failing_at_;
};

// One reader's steps: "R<line>:<serial>" for a record, "P<line>: <problem>" for a problem.
std::vector<std::string> steps_of(RecordReader& reader) {
  std::vector<std::string> steps;
  InstallRecord record;
  while (true) {
    const auto step = reader.next(record);
    if (!step) {
      steps.push_back("error: " + step.error().message());
      break;
    }
    if (*step == Step::End) break;
    if (*step == Step::Record) {
      steps.push_back("R" + std::to_string(reader.line_number()) + ":" + record.device.serial);
      EXPECT_EQ(reader.line_text().find('\n'), std::string_view::npos);
    } else {
      EXPECT_EQ(reader.problem().line, reader.line_number());
      steps.push_back("P" + reader.problem().text().substr(reader.file().size() + 1));
    }
  }
  InstallRecord after;
  EXPECT_EQ(reader.next(after), Step::End);
  return steps;
}

std::string line_of(int n) {
  return record_line(numbered(n));
}

TEST(RecordReader, ProblemsAreNamedByLineAndSkipped) {
  std::string whole = line_of(7);
  whole.pop_back();
  const std::string file = line_of(1) +                                      // 1
                           "\n" +                                            // 2: blank
                           "starting station in hall 3\n" +                  // 3: foreign
                           whole + "\r\n" +                                  // 4: CRLF
                           "{\"time\":\"" + std::string(1100, 'x') + "\n" +  // 5: too long
                           line_of(2).substr(0, 50) +
                           line_of(3) +  // 6: torn, then a record on the same line
                           std::string(12, '\0') + line_of(4) +  // 7: a lost write, then a record
                           line_of(5) +                          // 8
                           line_of(6).substr(0, 80);             // 9: torn, the last line
  const std::vector<std::string> expected = {
      "R1:VLM1",
      "P2: blank line",
      "P3: not a record: unexpected 's' at column 1",
      "R4:VLM7",
      "P5: longer than 1024 bytes: skipped unread",
      "P6: torn record: it breaks off after 50 bytes, and another record follows on the line",
      "R6:VLM3",
      "P7: torn record: 12 zero bytes where a write was lost",
      "R7:VLM4",
      "R8:VLM5",
      "P9: torn record: it breaks off after 80 bytes, as a write cut short leaves it",
  };
  ASSERT_LT(whole.size(), 1024u);
  for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    RecordReader reader(std::make_unique<Trickle>(file, step), "hall-3.jsonl", 1024);
    EXPECT_EQ(steps_of(reader), expected) << "reads of " << step;
  }
}

// Torn records whose cut leaves a value open, so that the next record on the line reads as that
// value until the nesting runs out, and lines that hold a record start and are JSON as a whole.
TEST(RecordReader, TornLinesSplitBeforeEachRecordStartUnlessTheRestIsOneValue) {
  const std::string start = R"({"time":"2026-12-16T09:12:25Z","serial":")";
  const std::string open_value = start + R"(T","options":{"hotspot":)";
  std::string nested;  // 100 records, each cut where a value is to come
  for (int n = 0; n < 100; ++n) nested += open_value;
  const std::string nested_size = std::to_string(open_value.size());
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> steps;
  };
  std::vector<Case> cases = {
      {"a record holding a record start as a later version's member",
       start + R"(A","later":)" + start + R"(x"}})",
       {"R1:A"}},
      {"a torn record, then a record holding a record start",
       open_value + start + R"(B","later":)" + start + R"(x"}})",
       {"P1: torn record: it breaks off after " + nested_size +
            " bytes, and another record follows on the line",
        "R1:B"}},
      {"JSON as a whole, but no record: one problem",
       R"({"note":)" + start + R"(x","serial":"C"}})",
       {"P1: not a record: it has no \"time\""}},
      {"a torn record, then JSON that is no record",
       open_value + start + R"(D","run":"rollback"})",
       {"P1: torn record: it breaks off after " + nested_size +
            " bytes, and another record follows on the line",
        "P1: not a record: \"run\" is not \"install\" or \"update\""}},
  };
  Case chain{"100 torn records, each cut where a value is to come", nested, {}};
  for (int n = 0; n < 99; ++n) {
    chain.steps.push_back("P1: torn record: it breaks off after " + nested_size +
                          " bytes, and another record follows on the line");
  }
  chain.steps.push_back("P1: torn record: it breaks off after " + nested_size +
                        " bytes, as a write cut short leaves it");
  cases.push_back(chain);
  Case closed{"the same chain followed by a whole record", nested + line_of(5), chain.steps};
  closed.steps.back() = chain.steps.front();
  closed.steps.push_back("R1:VLM5");
  cases.push_back(closed);
  for (const Case& c : cases) {
    RecordReader reader(std::make_unique<platform::MemorySource>(c.line), "f");
    EXPECT_EQ(steps_of(reader), c.steps) << c.name;
  }
}

// Reading a line of torn records must stay linear in the line and near the pace of whole lines
// (bench/worst_inputs measures it): 4 MiB of records each cut where a value was to come, where
// reading on from every record start cost fifty times more. No time is asserted.
TEST(RecordReader, ALongLineOfTornRecordsIsReadOnce) {
  const std::string open_value =
      R"({"time":"2026-12-16T09:12:25Z","serial":"T","options":{"hotspot":)";
  std::string line;
  while (line.size() < (std::size_t{4} << 20)) line += open_value;
  const std::size_t pieces = line.size() / open_value.size();
  line += line_of(1);
  RecordReader reader(std::make_unique<platform::MemorySource>(line), "f", std::size_t{8} << 20);
  InstallRecord record;
  for (std::size_t n = 0; n < pieces; ++n) {
    ASSERT_EQ(reader.next(record), Step::Problem) << n;
    ASSERT_EQ(reader.problem().fault.kind, LineFault::Kind::Torn) << n;
  }
  ASSERT_EQ(reader.next(record), Step::Record);
  EXPECT_EQ(record.device.serial, "VLM1");
  EXPECT_EQ(reader.next(record), Step::End);
}

TEST(RecordReader, AWholeLastLineWithoutItsBreakIsRead) {
  std::string last = line_of(2);
  last.pop_back();
  RecordReader reader(std::make_unique<Trickle>(line_of(1) + last, 5), "r.jsonl");
  EXPECT_EQ(steps_of(reader), (std::vector<std::string>{"R1:VLM1", "R2:VLM2"}));
  RecordReader empty(std::make_unique<Trickle>("", 5), "r.jsonl");
  EXPECT_EQ(steps_of(empty), std::vector<std::string>{});
}

TEST(RecordReader, ALongLineIsDroppedAsItComesAndTheRestIsRead) {
  // Far longer than the reader holds, in every position: first, middle, last without a break.
  const std::string huge(3u << 20, 'x');
  const std::string file = huge + "\n" + line_of(1) + huge + "\n" + line_of(2) + huge;
  RecordReader reader(std::make_unique<Trickle>(file, std::size_t{1} << 20), "r.jsonl", 4096);
  EXPECT_EQ(steps_of(reader),
            (std::vector<std::string>{"P1: longer than 4096 bytes: skipped unread", "R2:VLM1",
                                      "P3: longer than 4096 bytes: skipped unread", "R4:VLM2",
                                      "P5: longer than 4096 bytes: skipped unread"}));
}

TEST(RecordReader, ManyLinesAcrossManyReadsComeBackInOrder) {
  std::string file;
  for (int n = 0; n < 3000; ++n) file += line_of(n);
  RecordReader reader(std::make_unique<platform::MemorySource>(file), "r.jsonl");
  InstallRecord record;
  for (int n = 0; n < 3000; ++n) {
    ASSERT_EQ(reader.next(record), Step::Record) << n;
    EXPECT_EQ(reader.line_number(), static_cast<std::uint64_t>(n + 1));
    EXPECT_EQ(record, numbered(n));
  }
  EXPECT_EQ(reader.next(record), Step::End);
}

TEST(RecordReader, AFailedReadIsAnErrorAndTheEnd) {
  RecordReader reader(
      std::make_unique<Trickle>(line_of(1) + line_of(2), 1u << 20, line_of(1).size()), "r.jsonl");
  EXPECT_EQ(steps_of(reader), (std::vector<std::string>{"R1:VLM1", "error: bad sector"}));

  const auto missing = open_record_file("/nonexistent/velmora/installs.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("/nonexistent/velmora/installs.jsonl: "))
      << missing.error().message();
}

}  // namespace
}  // namespace velmora::record
