/*
 * Builds the relative paths of manifests and package files, cuts such a path out of a full
 * address, and turns one into a host path. The builders join their arguments without checking
 * them. A path from outside has to pass is_portable_path before host_path_in, which does no
 * checking of its own.
 */
#include "packages/package_layout.h"

#include "platform/files.h"

namespace velmora::packages {

std::string app_folder_path(bool beta) {
  return beta ? "epaper/android/beta" : "epaper/android";
}

std::string manifest_path(std::string_view folder) {
  return std::string(folder) + "/version.json";
}

std::string webview_file_path(std::uint32_t version, bool library) {
  return std::string(kWebviewFolderPath) + "/v" + std::to_string(version) +
         (library ? "/trichrome.apk" : "/webview.apk");
}

std::string app_file_path(std::string_view app_folder, std::string_view version) {
  return std::string(app_folder) + "/v" + std::string(version) + "/" +
         std::string(kAppPackageFileName);
}

std::optional<std::string> layout_path_of(std::string_view url, std::string_view server_base) {
  // The order matters: the length test guarantees that the index in the last test is in range.
  // That last test demands a '/' right after the base, so a base ending in ":8443" does not match
  // an address with ":84430".
  if (!url.starts_with(server_base) || url.substr(server_base.size()).size() < 2 ||
      url[server_base.size()] != '/') {
    return std::nullopt;
  }
  return std::string(url.substr(server_base.size() + 1));
}

bool is_portable_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The empty test comes first because back() needs a character. It also refuses a leading,
    // doubled or trailing '/': "a/" yields "a" and then an empty part.
    if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ') {
      return false;
    }
    for (const char c : part) {
      // Where char is signed, a UTF-8 byte from 0x80 up would be negative and count as a control
      // character without this cast.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f ||
          std::string_view("\\:<>\"|?*").find(c) != std::string_view::npos) {
        return false;
      }
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A ".." part would be appended like any other and lead out of the folder, hence the need for a
// portable path.
std::filesystem::path host_path_in(const std::filesystem::path& folder, std::string_view path) {
  std::filesystem::path host = folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    host /= platform::path_from_text(
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return host;
    start = end + 1;
  }
}

}  // namespace velmora::packages
