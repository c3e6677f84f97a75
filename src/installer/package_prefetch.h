// The packages a display's installation will need, fetched in the background while its questions
// are asked, through the run's package source: the same single fetch per file, only begun
// earlier. Nothing is shown while it runs; the task that needs a file takes over its fetch and
// shows the fetch's lines and bar from where it has got to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adb/device_handle.h"
#include "installer/package_source.h"
#include "term/held_progress.h"

namespace velmora::installer {

// What the early fetch needs to know of the display and the run.
struct PrefetchTarget {
  adb::DeviceHandle device;
  std::string app_package;  // with the run's beta switch applied
  std::string app_folder;   // likewise
  bool beta = false;
};

// A package source over `source` that can fetch ahead. Each answer it fetched ahead (a manifest,
// a file with its verdict, a failure too) goes to the first call that asks for the same thing,
// which waits for it while it is under way: so every request reaches the server once and in the
// order the tasks would have made it, and a failure shows at its task as if the task had met it.
// Other calls go to `source`. All members may be called from several threads at once.
class PackagePrefetch final : public PackageSource {
 public:
  // `source` must outlive this object.
  explicit PackagePrefetch(PackageSource& source) : source_(source) {}
  // stop().
  ~PackagePrefetch() override;
  PackagePrefetch(const PackagePrefetch&) = delete;
  PackagePrefetch& operator=(const PackagePrefetch&) = delete;

  // Starts, on a thread of its own, what the installation's version checks and downloads do:
  // reads the WebView and app versions on offer and installed on the display, and downloads the
  // WebView files when the installed WebView is older or missing, then the app when its version
  // differs or it is missing. Ends at the first failure. Once per object; later calls do nothing.
  void start(PrefetchTarget target);

  // Ends the fetching ahead: a download under way stops at its next buffer (its partial file
  // stays, resumable), nothing further is begun, and the thread is waited for. Calls after it go
  // straight to `source`. Safe to call more than once.
  void stop();

  Result<std::uint32_t> offered_webview_version() override;
  Result<std::string> offered_app_version(std::string_view app_folder) override;
  Result<JudgedPackage> provide_file(const std::string& url, const std::filesystem::path& host_path,
                                     const std::function<Result<void>()>& fetch) override;
  record::PackageOrigin origin() const override { return source_.origin(); }

 private:
  // An answer fetched ahead, with the lines and bars its fetch made, held until taken.
  template <class Value>
  struct Early {
    term::HeldProgress progress;
    std::optional<Value> value;
    bool taken = false;
  };
  template <class Value>
  using EarlyAnswers = std::map<std::string, std::shared_ptr<Early<Value>>>;

  void fetch_ahead_for(const PrefetchTarget& target);
  // On the fetching thread: fetches `key` with `fetch` under a held sink and keeps the answer for
  // a task. Elsewhere: takes the answer kept for `key` (showing its held lines on this thread's
  // sink and waiting for it while under way), or calls `fetch` when there is none. While the
  // fetching thread runs and has not come to `key`, waits for it to come there or end: it fetches
  // in the tasks' order, so a task is never ahead of it by more than its own step.
  template <class Value>
  Value answer(EarlyAnswers<Value>& answers, const std::string& key,
               const std::function<Value()>& fetch);

  PackageSource& source_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool started_ = false;
  bool running_ = false;  // the fetching thread has not ended yet
  bool stopped_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  EarlyAnswers<Result<std::uint32_t>> webview_versions_;
  EarlyAnswers<Result<std::string>> app_versions_;
  EarlyAnswers<Result<JudgedPackage>> files_;
};

}  // namespace velmora::installer
