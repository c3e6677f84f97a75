// The version-2 shell stream from the display, and the device features answer that selects it.
// The first input byte chooses the piece size the stream arrives in; the decoder must give the
// same result whatever the pieces.
#include <cstdint>
#include <optional>
#include <string>

#include "adb/shell.h"
#include "fuzz_check.h"

using namespace velmora;

namespace {

struct Decoded {
  std::string out, err;
  std::optional<std::uint8_t> status;
  bool ok = true;
  std::string message;
};

Decoded decode(std::string_view stream, std::size_t piece, bool with_error_collector) {
  Decoded d;
  adb::ShellCollectors collectors{[&d](std::string_view s) { d.out += s; }, {}};
  if (with_error_collector) collectors.error = [&d](std::string_view s) { d.err += s; };
  adb::ShellV2Decoder decoder(collectors);
  adb::AdbResult<void> result;
  for (std::size_t at = 0; at < stream.size() && result; at += piece) {
    result = decoder.feed(stream.substr(at, piece));
  }
  if (result) result = decoder.finish();
  d.status = decoder.exit_status();
  d.ok = result.has_value();
  if (!result) {
    VELMORA_FUZZ_CHECK(result.error().kind == adb::AdbError::Kind::Protocol);
    d.message = result.error().message();
    VELMORA_FUZZ_CHECK(fuzz::shows_cleanly(d.message));
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view stream = fuzz::as_text(data + 1, size - 1);

  const Decoded whole = decode(stream, stream.size() + 1, true);
  // Payload bytes are forwarded, never invented: at most the stream less one header.
  VELMORA_FUZZ_CHECK(whole.out.size() + whole.err.size() <= stream.size());
  VELMORA_FUZZ_CHECK(whole.out.empty() || whole.out.size() + 5 <= stream.size());

  const Decoded split = decode(stream, piece, true);
  VELMORA_FUZZ_CHECK(split.out == whole.out && split.err == whole.err);
  VELMORA_FUZZ_CHECK(split.status == whole.status && split.ok == whole.ok);
  VELMORA_FUZZ_CHECK(split.message == whole.message);

  // Without an error collector both channels go to the one output.
  const Decoded joined = decode(stream, piece, false);
  VELMORA_FUZZ_CHECK(joined.out.size() == whole.out.size() + whole.err.size());
  VELMORA_FUZZ_CHECK(joined.ok == whole.ok);

  // The same bytes as a "host:features" answer.
  const adb::DeviceFeatures features = adb::parse_features(stream);
  if (features.shell_v2) VELMORA_FUZZ_CHECK(stream.find("shell_v2") != std::string_view::npos);
  if (features.cmd) VELMORA_FUZZ_CHECK(stream.find("cmd") != std::string_view::npos);
  const std::string service = adb::shell_service("getprop", features, std::nullopt);
  VELMORA_FUZZ_CHECK(service ==
                     (features.use_shell_v2() ? "shell,v2,raw:getprop" : "shell:getprop"));
  return 0;
}
