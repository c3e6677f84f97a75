#include "adb/limits.h"

#include "platform/env.h"
#include "platform/text.h"

namespace velmora::adb {
namespace {

void override_from(const char* name, std::chrono::milliseconds& limit) {
  const auto text = platform::env_text(name);
  if (!text || text->empty() || text->front() < '0' || text->front() > '9') return;
  // A day is far beyond any limit a test needs.
  const auto value = platform::parse_unsigned(*text, 86'400'000);
  if (value && *value > 0) limit = std::chrono::milliseconds(*value);
}

std::string counted(std::int64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

Limits limits_from_environment() {
  Limits limits;
  override_from("VELMORA_TEST_ADB_START_LIMIT_MS", limits.start_server);
  override_from("VELMORA_TEST_ADB_SERVER_LIMIT_MS", limits.server);
  override_from("VELMORA_TEST_ADB_DEVICE_LIMIT_MS", limits.device);
  override_from("VELMORA_TEST_ADB_CONNECT_LIMIT_MS", limits.network_connect);
  return limits;
}

std::string describe_duration(std::chrono::milliseconds duration) {
  const std::int64_t ms = duration.count();
  if (ms % 60'000 == 0 && ms != 0) return counted(ms / 60'000, "minute");
  if (ms % 1'000 == 0 && ms != 0) return counted(ms / 1'000, "second");
  return std::to_string(ms) + " ms";
}

}  // namespace velmora::adb
