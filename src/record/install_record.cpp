#include "record/install_record.h"

#include "platform/host_facts.h"
#include "platform/host_name.h"
#include "platform/host_os.h"

namespace velmora::record {

std::string_view record_result(const InstallRecord& record) {
  if (record.left_alone) return "left alone";
  if (record.error) return "failed";
  for (const RecordedTask& task : record.tasks) {
    if (task.outcome == "failed") return "failed";
  }
  return "success";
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
