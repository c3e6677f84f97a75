#include <windows.h>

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

}  // namespace

IoResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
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

  IoResult<int> result = 0;
  DWORD status = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &status)) {
    result = tl::unexpected(last_io_error());
  } else {
    result = static_cast<int>(status);
  }
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace velmora::platform
