#include "record_append.h"

#include <filesystem>

#include "platform/append_file.h"
#include "platform/console.h"
#include "platform/files.h"

namespace velmora::entry {

void append_install_record(const std::optional<std::string>& path,
                           const installer::InstallRecord& record) {
  const std::string prefix = "velmora-installer: warning: the install record ";
  if (!path) {
    platform::write(platform::Stream::Err,
                    prefix + "has no place: set HOME (or LOCALAPPDATA) or use --record FILE\n");
    return;
  }
  const auto appended =
      platform::append_whole(platform::path_from_text(*path), installer::record_line(record));
  if (!appended) {
    platform::write(platform::Stream::Err, prefix + "could not be written to " + *path + ": " +
                                               appended.error().message() + "\n");
  }
}

}  // namespace velmora::entry
