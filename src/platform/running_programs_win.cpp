#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "platform/running_programs.h"

namespace velmora::platform {
namespace {

// The long form of `path` (the temporary folder may be given in 8.3 form, process images never
// are); `path` itself when it cannot be had.
std::wstring long_form(const std::wstring& path) {
  const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return path;
  std::wstring result(needed, L'\0');
  const DWORD written = GetLongPathNameW(path.c_str(), result.data(), needed);
  if (written == 0 || written >= needed) return path;
  result.resize(written);
  return result;
}

bool starts_with_ignoring_case(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  return CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool program_running_from(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return true;
  std::wstring prefix = long_form(absolute.native());
  if (prefix.empty() || prefix.back() != L'\\') prefix += L'\\';

  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  bool running = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !running;
       more = Process32NextW(snapshot, &entry)) {
    // Processes of other users (and the system's) cannot be opened; the folder is this user's.
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    std::vector<wchar_t> image(32768);
    DWORD size = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
      running = starts_with_ignoring_case(std::wstring(image.data(), size), prefix);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return running;
}

}  // namespace velmora::platform
