// Prints the host facts as this build reads them, one per line, for checks on a real host.
#include <string>

#include "platform/console.h"
#include "platform/host_facts.h"

int main() {
  using namespace velmora::platform;
  const auto language = host_ui_language();
  write(Stream::Out, "ui_language: " + (language ? *language : std::string("(none)")) + "\n");
  const auto zone = host_time_zone();
  write(Stream::Out, "time_zone: " + (zone ? *zone : zone.error().diagnostic()) + "\n");
  const auto seconds = host_unix_seconds();
  write(Stream::Out,
        "unix_seconds: " + (seconds ? std::to_string(*seconds) : seconds.error().diagnostic()) +
            "\n");
  return zone && seconds ? 0 : 1;
}
