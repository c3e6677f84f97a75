#include "record/display_outcome.h"

namespace velmora::record {
namespace {

using Kind = DisplayOutcome::Kind;
using Why = DisplayOutcome::Why;

struct WhyWord {
  Why why;
  std::string_view word;
};
constexpr WhyWord kWhyWords[] = {
    {Why::None, ""},
    {Why::NotSupported, "not supported"},
    {Why::AlreadyCurrent, "already current"},
    {Why::NotProvisioned, "not provisioned"},
    {Why::NotReady, "not ready"},
    {Why::NotStarted, "not started"},
    {Why::QuestionNotShown, "question not shown"},
};

const OutcomeWords& words_of(Kind kind) {
  for (const OutcomeWords& words : kOutcomeWords) {
    if (words.kind == kind) return words;
  }
  return kOutcomeWords[3];  // unreachable: every kind has its words
}

}  // namespace

std::string_view DisplayOutcome::word() const {
  return outcome_word(kind);
}

bool DisplayOutcome::attempted() const {
  return kind != Kind::LeftAlone || why == Why::AlreadyCurrent;
}

std::string_view outcome_word(Kind kind) {
  return words_of(kind).word;
}

std::string_view result_word(Kind kind) {
  return words_of(kind).result;
}

std::optional<Kind> kind_of_result(std::string_view word) {
  for (const OutcomeWords& words : kOutcomeWords) {
    if (words.result == word) return words.kind;
  }
  return std::nullopt;
}

std::string_view why_word(Why why) {
  for (const WhyWord& entry : kWhyWords) {
    if (entry.why == why) return entry.word;
  }
  return {};
}

std::optional<Why> why_of_word(std::string_view word) {
  for (const WhyWord& entry : kWhyWords) {
    if (entry.why != Why::None && entry.word == word) return entry.why;
  }
  return std::nullopt;
}

}  // namespace velmora::record
