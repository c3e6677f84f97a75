#include "installer/recorded_tasks.h"

namespace velmora::installer {

std::vector<record::RecordedTask> recorded_tasks(const SequenceReport& report) {
  std::vector<record::RecordedTask> tasks;
  for (const auto& task : report.tasks) {
    std::string outcome = "done";
    if (task.outcome == TaskOutcome::Skipped) outcome = "skipped";
    if (task.outcome == TaskOutcome::Failed) outcome = "failed";
    tasks.push_back({task.text, std::move(outcome),
                     static_cast<std::uint64_t>(task.duration.count()),
                     task.error ? std::optional(task.error->diagnostic()) : std::nullopt});
  }
  return tasks;
}

std::vector<record::RecordedSigners> recorded_signers(const SequenceReport& report) {
  std::vector<record::RecordedSigners> signers;
  for (const InstalledPackage& package : report.installed) {
    signers.push_back({package.file, package.signers.digests, package.signers.trusted,
                       package.signers.more_signers});
  }
  return signers;
}

}  // namespace velmora::installer
