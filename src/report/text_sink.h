// Where the report's writers put their text: a file, a scratch file read back later, or memory.
// The writers stay pure and streaming; whoever owns a sink deals with its errors.
#pragma once

#include <string>
#include <string_view>

namespace velmora::report {

// Takes text in order. A sink that fails keeps its first error for its owner and drops the rest;
// writers never see a failure.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
};

// A sink whose text is written on later in one piece: the part of an output that must come after
// something known only at the end (a suite's counts, the page's summary).
class Spool : public TextSink {
 public:
  // Writes everything held, in order, to `out`; the spool keeps it.
  virtual void copy_to(TextSink& out) = 0;
  // Forgets everything held.
  virtual void clear() = 0;
};

// A sink that keeps its text in memory (tests, and texts known to be small).
class StringSink final : public TextSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A spool in memory (tests).
class StringSpool final : public Spool {
 public:
  void write(std::string_view text) override { text_ += text; }
  void copy_to(TextSink& out) override { out.write(text_); }
  void clear() override { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace velmora::report
