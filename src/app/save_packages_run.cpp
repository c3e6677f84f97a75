#include "app/save_packages_run.h"

#include "app/screen.h"
#include "error/exit_status.h"
#include "installer/save_packages.h"
#include "packages/webrequest.h"
#include "platform/console.h"
#include "platform/host_facts.h"
#include "tasks/tasks.h"
#include "term/progress_format.h"
#include "term/progress_mode.h"

namespace velmora::app {
namespace {

using platform::Stream;

std::string files_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " package file" : " package files");
}

}  // namespace

int run_save_packages(const std::string& folder, bool beta, const packages::SignerPins& pins) {
  // A log of a save reads as one plain line per file.
  term::set_plain_progress_when_not_terminal(true);
  if (pins.empty()) print_unpinned_signers_notice();
  platform::write(Stream::Out, "Saving what an installation may need" +
                                   std::string(beta ? " (the beta app included)" : "") +
                                   " into the package folder " + folder + ".\n\n");

  const auto saved =
      installer::save_package_folder(folder, packages::package_server_base(), beta,
                                     platform::host_unix_seconds().value_or(0), pins);
  if (!saved) {
    tasks::print_task_failure(saved.error());
    platform::write(Stream::Out, "\nThe package folder was not brought up to date: " +
                                     saved.error().message() + "\n");
    return kFailureStatus;
  }
  std::string text;
  if (saved->downloaded == 0) {
    text = "The package folder " + folder + " is current: nothing new was published (" +
           files_text(saved->current) + ").";
  } else {
    text = "Saved " + files_text(saved->downloaded) + " (" +
           term::format_bytes(saved->downloaded_bytes) + ") into " + folder + "; " +
           std::to_string(saved->current) + " already there.";
  }
  if (saved->removed > 0) {
    text += " Removed " + files_text(saved->removed) + " no installation needs now.";
  }
  platform::write(
      Stream::Out,
      "\n" + text + "\nInstall from it with: velmora-installer --packages " + folder + "\n");
  return kSuccessStatus;
}

}  // namespace velmora::app
