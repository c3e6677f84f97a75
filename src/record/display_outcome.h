// How one display's run ended, declared once: the run decides it, the record line writes it, and
// the fleet's summary, the report and the exit status all read it from here.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace velmora::record {

struct DisplayOutcome {
  // The end, and the bucket every count of displays is kept in.
  enum class Kind {
    Installed,  // provisioned: every task reached was done or skipped
    Updated,    // the app was there in another version and was replaced, or a maintenance run
                // brought a package up to date
    LeftAlone,  // not worked on, or nothing to do: `why` says which
    Failed,     // a task failed, or something before the tasks (identification, a question)
    Refused,    // the answers do not fit this display (a name from its serial breaks the rules)
    Stopped,    // a stop request (Ctrl-C) ended it before its next task
  };
  // What made the end, where the kind alone does not say it.
  enum class Why {
    None,
    NotSupported,      // LeftAlone: the support check turned it away
    AlreadyCurrent,    // LeftAlone: a maintenance run found nothing to bring up to date
    NotProvisioned,    // LeftAlone: a maintenance run found it not provisioned yet
    NotReady,          // LeftAlone: the ADB server lists it in a state other than "device"
    NotStarted,        // LeftAlone: the run was stopped before its installation started
    QuestionNotShown,  // Failed: a question could not be shown, so nothing was done
  };

  Kind kind = Kind::Installed;
  Why why = Why::None;

  // The word for people: "installed", "updated", "left alone", "failed", "refused", "stopped".
  std::string_view word() const;
  // The counts' bucket: the kind; the order of Kind is the order counts are shown in.
  Kind bucket() const { return kind; }
  // Whether the run worked on the display: all but the displays left alone untouched (a display
  // already current was worked on and found so).
  bool attempted() const;

  friend bool operator==(const DisplayOutcome&, const DisplayOutcome&) = default;
};

// The one table of the kinds' words, in the order counts are shown: the word for people, and the
// record line's "result" ("success" for Installed, the word record lines have always had for it).
struct OutcomeWords {
  DisplayOutcome::Kind kind;
  std::string_view word;
  std::string_view result;
};
inline constexpr OutcomeWords kOutcomeWords[] = {
    {DisplayOutcome::Kind::Installed, "installed", "success"},
    {DisplayOutcome::Kind::Updated, "updated", "updated"},
    {DisplayOutcome::Kind::LeftAlone, "left alone", "left alone"},
    {DisplayOutcome::Kind::Failed, "failed", "failed"},
    {DisplayOutcome::Kind::Refused, "refused", "refused"},
    {DisplayOutcome::Kind::Stopped, "stopped", "stopped"},
};

// Counts are kept in arrays indexed by Kind: the table lists the kinds in their own order.
constexpr bool outcome_words_in_kind_order() {
  for (std::size_t i = 0; i < std::size(kOutcomeWords); ++i) {
    if (static_cast<std::size_t>(kOutcomeWords[i].kind) != i) return false;
  }
  return true;
}
static_assert(outcome_words_in_kind_order());

// The word for people of `kind` (DisplayOutcome::word).
std::string_view outcome_word(DisplayOutcome::Kind kind);

// The record line's "result" for `kind` (kOutcomeWords).
std::string_view result_word(DisplayOutcome::Kind kind);

// The kind a record line's "result" names; nullopt for a word no version writes.
std::optional<DisplayOutcome::Kind> kind_of_result(std::string_view word);

// The record line's "why": "not supported", "already current", "not provisioned", "not ready",
// "not started", "question not shown"; empty for None.
std::string_view why_word(DisplayOutcome::Why why);

// The Why a record line's "why" names; nullopt for a word no version writes.
std::optional<DisplayOutcome::Why> why_of_word(std::string_view word);

}  // namespace velmora::record
