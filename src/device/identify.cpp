#include "device/identify.h"

#include <array>
#include <utility>

#include "adbext/shell.h"
#include "platform/console.h"
#include "platform/text.h"
#include "term/style.h"

namespace velmora::device {
namespace {

constexpr term::Emoji kDeviceMarker{"\xF0\x9F\x93\xB1", ""};  // U+1F4F1

}  // namespace

Result<DeviceInfo> read_device_info(const adb::DeviceHandle& device) {
  DeviceInfo info;
  const std::array<std::pair<const char*, std::string*>, 4> reads{{
      {"ro.serialno", &info.serial},
      {"ro.product.brand", &info.vendor},
      {"ro.product.model", &info.model},
      {"ro.build.version.release", &info.android_version},
  }};
  for (const auto& [property, field] : reads) {
    auto value = adbext::read_property(device, property);
    if (!value) return fail(std::move(value.error()));
    *field = std::move(*value);
  }
  return info;
}

std::string device_info_block(const DeviceInfo& info, bool colors, bool emoji) {
  std::string out = std::string(emoji ? kDeviceMarker.emoji : kDeviceMarker.fallback) + " " +
                    term::paint("Device Information:", term::kBold, colors) + "\n";
  const std::pair<std::string_view, const std::string*> rows[] = {
      {"Serial:", &info.serial},
      {"Vendor:", &info.vendor},
      {"Model:", &info.model},
      {"Android:", &info.android_version},
  };
  for (const auto& [label, value] : rows) {
    std::string padded(label);
    padded.resize(10, ' ');
    out += "     " + term::paint(padded, term::kDim, colors) + " " +
           term::paint(platform::escape_for_display(*value), term::kBold, colors) + "\n";
  }
  return out;
}

void print_device_info(const DeviceInfo& info) {
  platform::write(platform::Stream::Out,
                  device_info_block(info, term::colors_enabled(platform::Stream::Out),
                                    term::emoji_supported()));
}

bool is_supported(const DeviceInfo& info) {
  return (info.vendor == "rockchip" || info.vendor == "Philips") &&
         info.model.find("BDL") != std::string::npos;
}

}  // namespace velmora::device
