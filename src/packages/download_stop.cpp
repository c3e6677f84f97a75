#include "packages/download_stop.h"

#include <utility>

namespace velmora::packages {
namespace {

thread_local const ScopedDownloadStop* t_download_stop = nullptr;
thread_local const std::function<bool()>* t_download_stop_check = nullptr;

}  // namespace

ScopedDownloadStop::ScopedDownloadStop(std::function<bool()> stop_requested)
    : stop_requested_(std::move(stop_requested)), previous_(t_download_stop) {
  t_download_stop = this;
  t_download_stop_check = &stop_requested_;
}

ScopedDownloadStop::~ScopedDownloadStop() {
  t_download_stop = previous_;
  t_download_stop_check = previous_ != nullptr ? &previous_->stop_requested_ : nullptr;
}

bool download_stop_requested() {
  return t_download_stop_check != nullptr && *t_download_stop_check && (*t_download_stop_check)();
}

}  // namespace velmora::packages
