#include <windows.h>

#include <algorithm>

#include "platform/process.h"
#include "platform/win_text.h"

namespace velmora::platform {
namespace {

// An inheritable duplicate of one of our standard handles, closed when it goes away.
class InheritableHandle {
 public:
  explicit InheritableHandle(DWORD which) {
    const HANDLE source = GetStdHandle(which);
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, source, self, &handle_, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      handle_ = nullptr;
    }
  }
  ~InheritableHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  InheritableHandle(const InheritableHandle&) = delete;
  InheritableHandle& operator=(const InheritableHandle&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Launches the program with our standard handles and no console window; the caller closes
// the process handle.
IoResult<HANDLE> launch(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring application = widen(program);
  std::wstring command_line = widen(windows_command_line(program, args));

  const InheritableHandle input(STD_INPUT_HANDLE);
  const InheritableHandle output(STD_OUTPUT_HANDLE);
  const InheritableHandle error(STD_ERROR_HANDLE);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return tl::unexpected(last_io_error());
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits up to `milliseconds` for the process: its exit status, nullopt when it still runs.
IoResult<std::optional<int>> wait_process(HANDLE process, DWORD milliseconds) {
  const DWORD waited = WaitForSingleObject(process, milliseconds);
  if (waited == WAIT_TIMEOUT) return std::optional<int>();
  DWORD status = 0;
  if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &status)) {
    return tl::unexpected(last_io_error());
  }
  return std::optional<int>(static_cast<int>(status));
}

}  // namespace

IoResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  const auto process = launch(program, args);
  if (!process) return tl::unexpected(process.error());
  const auto status = wait_process(*process, INFINITE);
  CloseHandle(*process);
  if (!status) return tl::unexpected(status.error());
  return **status;
}

IoResult<std::optional<int>> run_and_wait_for(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) {
  const auto process = launch(program, args);
  if (!process) return tl::unexpected(process.error());
  // INFINITE is the largest DWORD: stay below it.
  const auto milliseconds = static_cast<DWORD>(
      std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
  auto status = wait_process(*process, milliseconds);
  if (status && !*status) {
    TerminateProcess(*process, 1);
    if (auto reaped = wait_process(*process, INFINITE); !reaped) status = reaped;
  }
  CloseHandle(*process);
  return status;
}

}  // namespace velmora::platform
