// Downloads that a thread may end early: a download started ahead of need stops when the run
// that wanted it ends, keeping what it has fetched for a later run to resume.
#pragma once

#include <functional>

namespace velmora::packages {

// While it lives, the downloads on this thread ask `stop_requested` before their request and
// after each buffer; true ends the download there as one cut short (download_verified's failure:
// its partial file stays for a resume when the server gave a validator). The previous check of
// the thread comes back after.
class ScopedDownloadStop {
 public:
  explicit ScopedDownloadStop(std::function<bool()> stop_requested);
  ~ScopedDownloadStop();
  ScopedDownloadStop(const ScopedDownloadStop&) = delete;
  ScopedDownloadStop& operator=(const ScopedDownloadStop&) = delete;

 private:
  std::function<bool()> stop_requested_;
  const ScopedDownloadStop* previous_;
};

// True when this thread's ScopedDownloadStop asks for a stop; false without one.
bool download_stop_requested();

}  // namespace velmora::packages
