// The exit statuses read from displays' ends: one display's, and a run's from all of them, for a
// run of one display (interactive or unattended), --all and --watch.
#include "app/exit_status_choice.h"

#include <gtest/gtest.h>

#include "error/exit_status.h"

namespace velmora::app {
namespace {

using fleet::DisplayEnd;
using Kind = DisplayEnd::Kind;
using Why = DisplayEnd::Why;

DisplayEnd ended(Kind kind, std::string task = {}, Why why = Why::None) {
  return {.serial = "S1", .kind = kind, .task = std::move(task), .why = why};
}

TEST(DisplayStatus, ByHowTheDisplayEndedAndWhetherTheRunIsUnattended) {
  struct Case {
    const char* name;
    DisplayEnd end;
    int interactive;
    int unattended;
  };
  const Case cases[] = {
      {"installed", ended(Kind::Installed), kSuccessStatus, kSuccessStatus},
      {"updated", ended(Kind::Updated), kSuccessStatus, kSuccessStatus},
      {"already current", ended(Kind::LeftAlone, "", Why::AlreadyCurrent), kSuccessStatus,
       kSuccessStatus},
      {"failed task", ended(Kind::Failed, "Updating app"), kFailureStatus, kFailureStatus},
      {"failed before the tasks", ended(Kind::Failed), kSuccessStatus, kFailureStatus},
      {"stopped", ended(Kind::Stopped, "Updating app"), kFailureStatus, kFailureStatus},
      {"left alone", ended(Kind::LeftAlone), kSuccessStatus, kFailureStatus},
      {"not supported", ended(Kind::LeftAlone, "", Why::NotSupported), kSuccessStatus,
       kFailureStatus},
      {"refused answers", ended(Kind::Refused), kFailureStatus, kFailureStatus},
      {"question not shown", ended(Kind::Failed, "", Why::QuestionNotShown), kUsageStatus,
       kUsageStatus},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_status(c.end, false), c.interactive) << c.name;
    EXPECT_EQ(display_status(c.end, true), c.unattended) << c.name;
    // A run of this display alone ends as its record says.
    EXPECT_EQ(run_status({c.end}, {.unattended = false, .needs_an_attempt = true}), c.interactive)
        << c.name;
    EXPECT_EQ(run_status({c.end}, {.unattended = true, .needs_an_attempt = true}), c.unattended)
        << c.name;
  }
}

TEST(RunStatus, SeveralDisplaysAndTheRulesOfTheirRun) {
  const RunRules all{.needs_an_attempt = true};
  const RunRules watch{};
  struct Case {
    const char* name;
    std::vector<DisplayEnd> ends;
    RunRules rules;
    int status;
  };
  const Case cases[] = {
      {"every display installed", {ended(Kind::Installed), ended(Kind::Installed)}, all, 0},
      {"one left alone beside one installed",
       {ended(Kind::LeftAlone), ended(Kind::Installed)},
       all,
       kSuccessStatus},
      {"--all that attempted none", {ended(Kind::LeftAlone)}, all, kFailureStatus},
      {"--all --update that found every display current",
       {ended(Kind::LeftAlone, "", Why::AlreadyCurrent)},
       all,
       kSuccessStatus},
      {"--all that met none", {}, all, kFailureStatus},
      {"--watch that met none", {}, watch, kSuccessStatus},
      {"--watch with only displays left alone", {ended(Kind::LeftAlone)}, watch, kSuccessStatus},
      {"one failure among the installed",
       {ended(Kind::Installed), ended(Kind::Failed)},
       watch,
       kFailureStatus},
      {"one stopped", {ended(Kind::Installed), ended(Kind::Stopped)}, watch, kFailureStatus},
      {"refused answers", {ended(Kind::Refused), ended(Kind::Installed)}, all, kFailureStatus},
      {"an address that failed",
       {ended(Kind::Installed)},
       {.needs_an_attempt = true, .address_failed = true},
       kFailureStatus},
      {"the one display's address failed",
       {},
       {.unattended = false, .needs_an_attempt = true, .address_failed = true},
       kFailureStatus},
  };
  for (const Case& c : cases) EXPECT_EQ(run_status(c.ends, c.rules), c.status) << c.name;
  EXPECT_EQ(fleet::attempted({ended(Kind::LeftAlone), ended(Kind::Failed), ended(Kind::Installed),
                              ended(Kind::LeftAlone, "", Why::AlreadyCurrent)}),
            3u);
}

}  // namespace
}  // namespace velmora::app
