#include "installer/package_signers.h"

#include "packages/apk_signers_file.h"
#include "platform/text.h"

namespace velmora::installer {

Result<packages::SignerVerdict> judge_package_file(const std::filesystem::path& host_path,
                                                   const packages::SignerPins& pins) {
  auto signatures = packages::apk_file_signatures(host_path);
  if (!signatures) return fail(std::move(signatures.error()));
  return packages::judge_signers(*signatures, pins);
}

Result<packages::SignerVerdict> admitted_signers(std::string_view shown,
                                                 packages::SignerVerdict verdict,
                                                 const packages::SignerPins& pins) {
  // Without pins a run goes on as it always has; the record still keeps the digests found.
  if (pins.empty() || verdict.trusted) return verdict;
  return fail(InstallerError::signer_refused(
      packages::signer_refusal(platform::escape_for_display(shown), verdict)));
}

}  // namespace velmora::installer
