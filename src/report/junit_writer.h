// The report as JUnit XML, for CI and ticket systems that read test results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/display_row.h"
#include "report/text_sink.h"

namespace velmora::report {

// Writes a <testsuites> document as the common JUnit schema (Ant's JUnit task) describes it: one
// <testsuite> per station and UTC day, one <testcase> per display (name: serial and port;
// classname: model), a <failure> for a display failed (type: the task, or "before any task"),
// refused (type "refused") or stopped (type "stopped"), its message the reason in words, and
// <skipped> for one left alone; each suite's <properties> name the installer, app and WebView
// versions and signer digests of its displays. A station's lines of one day that follow each
// other form one suite; the suite ends when another station or day comes. Texts go through
// xml_text. The current suite's test cases wait in `cases` until its counts are known, so
// memory holds only its counts and version sets.
class JunitWriter {
 public:
  // Writes the XML declaration and opens <testsuites>.
  JunitWriter(TextSink& out, Spool& cases);
  void add(const DisplayRow& row);
  // Ends the last suite and the document. Call once, after the last add().
  void finish();

 private:
  // Distinct values of one property in a suite: at most kMaxValues, then a count of the rest.
  struct ValueSet {
    static constexpr std::size_t kMaxValues = 16;
    std::vector<std::string> values;
    std::uint64_t more = 0;
    void add(const std::string& value);
    std::string text() const;
  };
  struct Suite {
    bool open = false;
    std::string station;
    std::uint64_t day = 0;
    std::uint64_t first_unix_seconds = 0;
    std::uint64_t tests = 0;
    std::uint64_t failures = 0;
    std::uint64_t skipped = 0;
    std::uint64_t duration_ms = 0;
    ValueSet installers;
    ValueSet apps;
    ValueSet webviews;
    ValueSet signers;
  };
  void end_suite();

  TextSink& out_;
  Spool& cases_;
  Suite suite_;
  std::uint64_t next_id_ = 0;
};

}  // namespace velmora::report
