/*
 * Answers the host questions on Windows: preferred UI language, IANA time zone and Unix time. The
 * zone is asked of the Windows Runtime calendar first and of the classic settings second, and an
 * error carries both reasons. The runtime's functions sit in one table, filled on first use, which
 * the scope and string owners also call through; available() must therefore be checked before any
 * of them is used.
 */
#include <windows.h>

#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cwchar>

#include "platform/host_facts.h"
#include "platform/host_facts_parse.h"
#include "platform/text.h"
#include "platform/ui_language_list.h"
#include "platform/win_text.h"
#include "platform/windows_zones.h"

namespace velmora::platform {
namespace {

// Windows.Globalization.ITimeZoneOnCalendar, which MinGW does not declare. The methods stand in
// their vtable order after IInspectable's; only GetTimeZone is called.
struct ITimeZoneOnCalendarAbi : public IInspectable {
  // The caller owns the returned string and has to delete it.
  virtual HRESULT STDMETHODCALLTYPE GetTimeZone(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangeTimeZone(HSTRING time_zone_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE TimeZoneAsFullString(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE TimeZoneAsString(INT32 ideal_length, HSTRING* value) = 0;
};

// Must belong to the interface declared above: QueryInterface's result is cast to that type with
// nothing else to check the match.
constexpr IID kIidTimeZoneOnCalendar = {
    0xbb3c25e5, 0x46cf, 0x4317, {0xa3, 0xf5, 0x02, 0x62, 0x1a, 0xd5, 0x44, 0x78}};

constexpr wchar_t kCalendarClass[] = L"Windows.Globalization.Calendar";

// The system's text for an HRESULT with its code in hex: "Class not registered (0x80040154)".
std::string hresult_text(HRESULT hr) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code = "0x";
  // Goes from the top four bits down to the lowest, so the code has eight digits, leading zeros
  // included: for 0x80040154 the first step gives 8 and the last gives 4.
  for (int shift = 28; shift >= 0; shift -= 4) {
    code += kHex[(static_cast<unsigned long>(hr) >> shift) & 0xF];
  }
  return io_error_from_code(static_cast<int>(hr)).text + " (" + code + ")";
}

// The Windows Runtime calls, looked up in combase.dll when first needed: importing them would
// keep the program from starting on Windows 7, which has no Windows Runtime (and whose zone the
// key-name lookup below still finds).
struct RuntimeCalls {
  decltype(&::RoInitialize) initialize = nullptr;
  decltype(&::RoUninitialize) uninitialize = nullptr;
  decltype(&::RoActivateInstance) activate = nullptr;
  decltype(&::WindowsCreateString) create_string = nullptr;
  decltype(&::WindowsDeleteString) delete_string = nullptr;
  decltype(&::WindowsGetStringRawBuffer) raw_buffer = nullptr;

  // All six or none: with a partial set, calendar_time_zone() would call through a null pointer
  // halfway.
  bool available() const {
    return initialize && uninitialize && activate && create_string && delete_string && raw_buffer;
  }
};

template <class F>
void look_up(HMODULE module, const char* name, F& call) {
  // F is deduced from the member being filled, which gives the untyped address its signature. A
  // name the module lacks leaves the member null.
  call = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const RuntimeCalls& runtime_calls() {
  // A local static, so the lookup runs once even when several threads ask first. The module is
  // never freed, which keeps the pointers valid for the life of the process.
  static const RuntimeCalls calls = [] {
    RuntimeCalls found;
    // Searches the system folder only, so a DLL of the same name beside the program is not picked
    // up.
    const HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (combase == nullptr) return found;
    look_up(combase, "RoInitialize", found.initialize);
    look_up(combase, "RoUninitialize", found.uninitialize);
    look_up(combase, "RoActivateInstance", found.activate);
    look_up(combase, "WindowsCreateString", found.create_string);
    look_up(combase, "WindowsDeleteString", found.delete_string);
    look_up(combase, "WindowsGetStringRawBuffer", found.raw_buffer);
    return found;
  }();
  return calls;
}

// Keeps the Windows Runtime initialised on this thread for the scope's life. A thread already
// in a single-threaded apartment can still activate the class, so that refusal is no failure.
class RuntimeScope {
 public:
  // Calls the pointer unchecked, so runtime_calls().available() must hold before a scope is made.
  RuntimeScope() : hr_(runtime_calls().initialize(RO_INIT_MULTITHREADED)) {}
  ~RuntimeScope() {
    // Each successful initialisation, S_FALSE for an already initialised thread included, needs
    // one matching uninitialise. RPC_E_CHANGED_MODE took no count, so undoing it would upset the
    // apartment's owner.
    if (SUCCEEDED(hr_)) runtime_calls().uninitialize();
  }
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// Owns one HSTRING, filled through the address of value. Copying is off because two owners would
// delete the same string; filling it twice would leak the first.
struct OwnedString {
  HSTRING value = nullptr;
  OwnedString() = default;
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  ~OwnedString() {
    if (value) runtime_calls().delete_string(value);
  }
};

// Owns one COM reference, the one the callee added when it filled value, and releases it once.
template <class T>
struct Owned {
  T* value = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (value) value->Release();
  }
};

// The zone of the Windows Runtime calendar, already an IANA name; the failing step otherwise.
tl::expected<std::string, std::string> calendar_time_zone() {
  const RuntimeCalls& calls = runtime_calls();
  if (!calls.available()) {
    return tl::unexpected(std::string("the Windows Runtime is not available on this system"));
  }
  // Declared before the strings and interfaces below: they are destroyed in reverse order, so they
  // are released while the runtime is still initialised.
  RuntimeScope runtime;
  if (!runtime.usable()) {
    return tl::unexpected("the Windows Runtime could not be initialised: " +
                          hresult_text(runtime.result()));
  }
  OwnedString class_name;
  HRESULT hr = calls.create_string(kCalendarClass, static_cast<UINT32>(std::wcslen(kCalendarClass)),
                                   &class_name.value);
  if (FAILED(hr)) return tl::unexpected("WindowsCreateString failed: " + hresult_text(hr));

  Owned<IInspectable> calendar;
  hr = calls.activate(class_name.value, &calendar.value);
  if (FAILED(hr)) {
    return tl::unexpected("Windows.Globalization.Calendar could not be activated: " +
                          hresult_text(hr));
  }
  Owned<ITimeZoneOnCalendarAbi> time_zone;
  hr = calendar.value->QueryInterface(kIidTimeZoneOnCalendar,
                                      reinterpret_cast<void**>(&time_zone.value));
  if (FAILED(hr)) {
    return tl::unexpected("the calendar has no ITimeZoneOnCalendar: " + hresult_text(hr));
  }
  OwnedString zone;
  hr = time_zone.value->GetTimeZone(&zone.value);
  if (FAILED(hr)) {
    return tl::unexpected("ITimeZoneOnCalendar::GetTimeZone failed: " + hresult_text(hr));
  }
  UINT32 length = 0;
  // The buffer belongs to zone and is not freed here. An empty HSTRING is a null handle, for which
  // the call yields an empty text of length 0; that case is caught below.
  const wchar_t* raw = calls.raw_buffer(zone.value, &length);
  auto name = narrow_strict(std::wstring_view(raw, length));
  if (!name) return tl::unexpected(std::string("the calendar's zone name is not valid UTF-16"));
  if (name->empty()) return tl::unexpected(std::string("the calendar names no zone"));
  return *name;
}

// The zone of the classic time-zone settings, its Windows key name mapped through CLDR.
tl::expected<std::string, std::string> key_name_time_zone() {
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) {
    return tl::unexpected("GetDynamicTimeZoneInformation failed: " + last_io_error().message());
  }
  // Counted in characters, not bytes; it bounds wcsnlen should the key name fill the array without
  // a closing NUL.
  const std::size_t capacity = sizeof info.TimeZoneKeyName / sizeof info.TimeZoneKeyName[0];
  const auto key = narrow_strict(
      std::wstring_view(info.TimeZoneKeyName, wcsnlen(info.TimeZoneKeyName, capacity)));
  if (!key) return tl::unexpected(std::string("the time-zone key name is not valid UTF-16"));
  if (key->empty()) return tl::unexpected(std::string("the system names no time-zone key"));
  if (auto zone = iana_from_windows_zone(*key)) return *zone;
  return tl::unexpected("the Windows time zone " + debug_quote(*key) + " has no IANA name");
}

}  // namespace

std::optional<std::string> host_ui_language() {
  ULONG count = 0;
  ULONG size = 0;
  // The first call passes no buffer and only learns the size needed, in characters.
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
    return std::nullopt;
  }
  std::wstring names(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) {
    return std::nullopt;
  }
  // size now holds what the second call wrote; the minimum makes sure that the resize can only
  // shorten the buffer.
  names.resize(std::min<std::size_t>(size, names.size()));
  return first_ui_language(names);
}

tl::expected<std::string, TimeZoneError> host_time_zone() {
  auto from_calendar = calendar_time_zone();
  if (from_calendar) return std::move(*from_calendar);
  // Older systems and Wine cannot activate the calendar class; the key name still tells.
  auto from_key = key_name_time_zone();
  if (from_key) return std::move(*from_key);
  return tl::unexpected(TimeZoneError{"The host time zone could not be determined: " +
                                      from_calendar.error() + "; " + from_key.error()});
}

tl::expected<std::uint64_t, ClockError> host_unix_seconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const auto seconds = unix_seconds_from_filetime(ticks);
  if (!seconds) return tl::unexpected(ClockError{});
  return *seconds;
}

}  // namespace velmora::platform
