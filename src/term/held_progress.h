// Progress held off the screen: lines and bars made for work done ahead of need (a download
// started while the questions are asked) draw nothing until the work is needed, then show where
// they have got to and follow from there.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "term/progress.h"

namespace velmora::term {

// A sink whose lines and bars only keep their state until attach() gives them a sink to show
// on. All members are safe to call from several threads.
class HeldProgress final : public ProgressSink {
 public:
  HeldProgress() = default;
  HeldProgress(const HeldProgress&) = delete;
  HeldProgress& operator=(const HeldProgress&) = delete;

  std::unique_ptr<SpinnerLine> spinner_line(std::string prefix) override;
  std::unique_ptr<ByteBar> byte_bar(std::uint64_t length) override;

  // Makes each line and bar made so far on `sink`, in the order they were made, and brings it to
  // where the held one is (message, length, bytes, finished or abandoned); from then on each
  // follows its held one, and lines and bars made later appear on `sink` too. A second call
  // changes nothing. `sink` must outlive this object; what it hands out lives as long as this
  // object.
  void attach(ProgressSink& sink);

  struct Item;

 private:
  std::shared_ptr<Item> add(std::shared_ptr<Item> item);

  std::mutex mutex_;
  ProgressSink* shown_on_ = nullptr;
  std::vector<std::shared_ptr<Item>> items_;
};

}  // namespace velmora::term
