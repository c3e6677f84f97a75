#include "args/boot.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::args {
namespace {

// Reads the image size and colour components from the first start-of-frame segment.
struct JpegFrame {
  int marker = 0, height = 0, width = 0, components = 0;
};

JpegFrame read_frame(const std::vector<unsigned char>& jpeg) {
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const int marker = jpeg[pos + 1];
    const std::size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
    if (marker >= 0xC0 && marker <= 0xC3) {
      return {marker, (jpeg[pos + 5] << 8) | jpeg[pos + 6], (jpeg[pos + 7] << 8) | jpeg[pos + 8],
              jpeg[pos + 9]};
    }
    pos += 2 + length;
  }
  return {};
}

TEST(BootLogos, CarriedImagesAreBaselineJpegsOfTheFixedSizes) {
  struct Case {
    BootLogo::Kind kind;
    std::size_t size;
  };
  for (const Case c :
       {Case{BootLogo::Kind::Default, 68950}, Case{BootLogo::Kind::Minimal, 59786}}) {
    auto source = open_boot_logo(BootLogo{c.kind, {}});
    ASSERT_TRUE(source);
    std::vector<unsigned char> bytes;
    char buffer[4096];
    for (;;) {
      auto n = (*source)->read(buffer, sizeof buffer);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      bytes.insert(bytes.end(), buffer, buffer + *n);
    }
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[c.size - 2], 0xFF);
    EXPECT_EQ(bytes[c.size - 1], 0xD9);
    const JpegFrame frame = read_frame(bytes);
    EXPECT_EQ(frame.marker, 0xC0) << "not baseline";
    EXPECT_EQ(frame.width, 3200);
    EXPECT_EQ(frame.height, 1800);
    EXPECT_EQ(frame.components, 3);
  }
}

TEST(BootLogos, CustomLogoIsTheHostFileAndAMissingOneFails) {
  EXPECT_FALSE(open_boot_logo(BootLogo{BootLogo::Kind::Custom, "/nonexistent/logo.jpg"}));
  EXPECT_FALSE(open_boot_logo(BootLogo{BootLogo::Kind::Custom, "/"}));  // a directory
  EXPECT_TRUE(host_path_exists("/"));
  EXPECT_FALSE(host_path_exists("\"/\""));
}

}  // namespace
}  // namespace velmora::args
