#include "packages/apk_signers_file.h"

#include "platform/byte_source.h"
#include "platform/files.h"

namespace velmora::packages {

Result<ApkSignaturesOrFault> apk_file_signatures(const std::filesystem::path& path) {
  auto source = platform::open_file_source(path);
  if (!source) return fail(platform::path_error(path, std::move(source.error())));
  return apk_file_signatures(*source, path);
}

Result<ApkSignaturesOrFault> apk_file_signatures(platform::FileSource& source,
                                                 const std::filesystem::path& path) {
  auto signatures = read_apk_signatures(
      source.size(),
      [&](std::uint64_t offset, std::size_t size) -> platform::IoResult<std::string> {
        std::string bytes(size, '\0');
        auto count = source.read_at(offset, bytes.data(), size);
        if (!count) return tl::unexpected(std::move(count.error()));
        bytes.resize(*count);
        return bytes;
      });
  if (!signatures) return fail(platform::path_error(path, std::move(signatures.error())));
  return std::move(*signatures);
}

}  // namespace velmora::packages
