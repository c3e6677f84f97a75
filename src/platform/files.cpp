#include <system_error>

#include "platform/file_sink.h"
#include "platform/files.h"

namespace velmora::platform {

IoResult<void> replace_file(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                            bool executable) {
  auto sink = FileSink::create(path);
  if (!sink) return tl::unexpected(sink.error());
  if (auto written = sink->write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      !written) {
    return written;
  }
  if (executable) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(sink->temporary_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return tl::unexpected(io_error_from_code(ec.value()));
  }
  return sink->commit();
}

}  // namespace velmora::platform
