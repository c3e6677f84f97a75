/*
 * Builds whole-file replacement on FileSink and adds helpers that name the path in an error. In
 * replace_file() each early return destroys the sink, which deletes the temporary file.
 */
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
    // Set before the rename, so the target never appears without its execute bit. The mode is
    // replaced by owner-only read, write and execute, which drops group and other access.
    fs::permissions(sink->temporary_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return tl::unexpected(path_error(path, io_error_from_code(ec.value())));
  }
  return sink->commit();
}

IoError path_error(const std::filesystem::path& path, IoError error) {
  error.text = path_text(path) + ": " + error.text;
  return error;
}

IoResult<void> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tl::unexpected(path_error(folder, io_error_from_code(ec.value())));
  // An existing folder is no error above, so this check is what confirms that the path really is
  // one.
  if (!std::filesystem::is_directory(folder, ec)) {
    return tl::unexpected(io_error(path_text(folder) + " is not a folder"));
  }
  return {};
}

}  // namespace velmora::platform
