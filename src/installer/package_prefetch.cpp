#include "installer/package_prefetch.h"

#include <utility>

#include "installer/package_tasks.h"
#include "packages/download_stop.h"
#include "term/row_progress.h"

namespace velmora::installer {
namespace {

// The object this thread fetches ahead for, on its fetching thread.
thread_local const PackagePrefetch* t_prefetch_owner = nullptr;

std::string prefetch_file_key(const std::string& url, const std::filesystem::path& host_path) {
  return url + '\n' + host_path.string();
}

}  // namespace

PackagePrefetch::~PackagePrefetch() {
  stop();
}

void PackagePrefetch::start(PrefetchTarget target) {
  std::lock_guard lock(mutex_);
  if (started_ || stopped_) return;
  started_ = true;
  running_ = true;
  thread_ = std::thread([this, target = std::move(target)] {
    fetch_ahead_for(target);
    {
      std::lock_guard ended(mutex_);
      running_ = false;
    }
    answered_.notify_all();
  });
}

void PackagePrefetch::stop() {
  stopping_ = true;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
  }
  answered_.notify_all();
  if (thread.joinable()) thread.join();
}

void PackagePrefetch::fetch_ahead_for(const PrefetchTarget& target) {
  t_prefetch_owner = this;
  // The check lines belong to the tasks, which draw their own.
  term::HeldProgress nowhere;
  const term::ScopedProgress quiet(nowhere);
  const packages::ScopedDownloadStop stop([this] { return stopping_.load(); });
  const auto check_line = nowhere.spinner_line({});
  const auto webview = check_webview_version(target.device, *this, *check_line);
  if (!webview) return;
  if (*webview) {
    for (const WebviewFile file : {WebviewFile::Library, WebviewFile::Webview}) {
      if (stopping_ || !download_webview_file(*this, **webview, file)) return;
    }
  }
  if (stopping_) return;
  const auto app_line = nowhere.spinner_line({});
  const auto app =
      check_app_version(target.device, *this, target.app_folder, target.app_package, *app_line);
  if (!app || !*app || stopping_) return;
  (void)download_app(*this, target.app_folder, **app, target.beta);
}

template <class Value>
Value PackagePrefetch::answer(EarlyAnswers<Value>& answers, const std::string& key,
                              const std::function<Value()>& fetch) {
  if (t_prefetch_owner == this) {
    auto early = std::make_shared<Early<Value>>();
    bool kept = false;
    {
      std::lock_guard lock(mutex_);
      kept = answers.emplace(key, early).second;
    }
    if (!kept) return fetch();
    answered_.notify_all();
    std::optional<Value> value;
    {
      const term::ScopedProgress held(early->progress);
      value.emplace(fetch());
    }
    {
      std::lock_guard lock(mutex_);
      early->value = *value;
    }
    answered_.notify_all();
    return std::move(*value);
  }

  std::shared_ptr<Early<Value>> early;
  {
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return stopped_ || !running_ || answers.contains(key); });
    const auto found = answers.find(key);
    if (!stopped_ && found != answers.end() && !found->second->taken) {
      early = found->second;
      early->taken = true;
    }
  }
  if (!early) return fetch();
  early->progress.attach(term::current_progress());
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return early->value.has_value(); });
  return *early->value;
}

Result<std::uint32_t> PackagePrefetch::offered_webview_version() {
  return answer<Result<std::uint32_t>>(webview_versions_, {},
                                       [this] { return source_.offered_webview_version(); });
}

Result<std::string> PackagePrefetch::offered_app_version(std::string_view app_folder) {
  return answer<Result<std::string>>(app_versions_, std::string(app_folder),
                                     [&] { return source_.offered_app_version(app_folder); });
}

Result<JudgedPackage> PackagePrefetch::provide_file(const std::string& url,
                                                    const std::filesystem::path& host_path,
                                                    const std::function<Result<void>()>& fetch) {
  return answer<Result<JudgedPackage>>(files_, prefetch_file_key(url, host_path),
                                       [&] { return source_.provide_file(url, host_path, fetch); });
}

}  // namespace velmora::installer
