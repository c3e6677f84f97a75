#include "record/install_record.h"

#include "platform/host_facts.h"
#include "platform/host_name.h"
#include "platform/host_os.h"

namespace velmora::record {

DisplayOutcome earlier_outcome(const InstallRecord& record) {
  using Kind = DisplayOutcome::Kind;
  if (record.reason) return {Kind::LeftAlone, DisplayOutcome::Why::None};
  if (record.error) return {Kind::Failed};
  for (const RecordedTask& task : record.tasks) {
    if (task.outcome == "failed") return {Kind::Failed};
  }
  return {record.update ? Kind::Updated : Kind::Installed};
}

InstallRecord display_record(device::DeviceInfo identity, bool beta, bool unattended) {
  InstallRecord record;
  record.unix_seconds = platform::host_unix_seconds().value_or(0);
  record.installer_version = VELMORA_VERSION;
  record.host_os = platform::host_os_description();
  record.station = platform::host_name();
  record.device = std::move(identity);
  record.beta = beta;
  record.unattended = unattended;
  return record;
}

}  // namespace velmora::record
