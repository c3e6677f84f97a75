// One display from identification to its install record line. Every mode (the interactive run,
// the unattended run, --all and --watch) provisions a display through these steps; a mode only
// says how the options are chosen, which tasks run and where packages come from.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "adb/device_handle.h"
#include "args/answers.h"
#include "args/options.h"
#include "device/device_info.h"
#include "error/error.h"
#include "fleet/display_end.h"
#include "installer/device_installer.h"
#include "installer/package_source.h"
#include "installer/sequence.h"
#include "record/install_record.h"
#include "record/support_log.h"

namespace velmora::app {

// The options for one display and its name as the record shows it.
struct ChosenOptions {
  args::InstallOptions options;
  std::string device_name;
};

// Chooses a supported display's options (`device` is its handle: serial, port, transport id),
// or ends its provisioning (Failed before the tasks, or as a question not shown; Refused).
using OptionsStep = std::function<tl::expected<ChosenOptions, fleet::DisplayEnd>(
    const installer::DeviceInstaller&, const adb::DeviceHandle& device)>;

// The questionnaire, then an empty line on standard output (the interactive run).
OptionsStep ask_questions();

// The answers file resolved for the display's serial and USB port; with `show`, the lines an
// answered questionnaire leaves and an empty line (the single unattended run). A name that
// another display of the run already got is Refused with the reason; the step and its copies
// share what names were given. `answers` must outlive the step.
OptionsStep take_answers(const args::Answers& answers, bool show);

// A maintenance run's options: nothing is asked, nothing shown; the defaults and no name.
OptionsStep maintenance_options();

// The work done on a supported display with its options: returns the report of every task
// reached, or the error that came before the first task.
using TaskList = std::function<Result<installer::SequenceReport>(installer::DeviceInstaller&,
                                                                 const args::InstallOptions&)>;

// The installation sequence (DeviceInstaller::install).
TaskList installation_sequence();

// The maintenance sequence (DeviceInstaller::update); the options are not used.
TaskList maintenance_sequence();

struct PipelineSettings {
  bool beta = false;
  // Written in the record, whose exit status then counts a failure before the tasks as
  // kFailureStatus (an interactive run reports it and ends with kSuccessStatus after Enter).
  bool unattended = false;
  // For the record of a display that never reached its options: its name and options as the
  // answers would have made them. Null for the interactive run. Must outlive the pipeline.
  const args::Answers* answers = nullptr;
  OptionsStep options = {};
  TaskList tasks = installation_sequence();
  // The run's package source, shared by its displays; must outlive the pipeline.
  installer::PackageSource* packages = nullptr;
  // The record file; absent: every line is a warning instead.
  std::optional<std::string> record_path = {};
  // Where a warning about the record goes (one line, no line break).
  std::function<void(const std::string&)> warn = {};
  // A maintenance run (--update): the support check also asks whether the display is
  // provisioned, and the records say "update". Goes with maintenance_options() and
  // maintenance_sequence().
  bool update = false;
  // The network address of each display reached over the network, by the serial the server
  // lists it under; the record of such a display holds it.
  std::map<std::string, std::string> addresses = {};
};

// Each display attempted gets exactly one install record line, written by the step where its
// provisioning ends. While a record file is set, every operation on a display from identify() on
// is captured (record::SupportCapture) and a display that fails gets its support log beside the
// record, named in its record line and its DisplayEnd. All members may be called from several
// threads at once.
class DisplayPipeline {
 public:
  explicit DisplayPipeline(PipelineSettings settings);

  // Reads the display's identity. A failure ends the display: its record line (the serial and
  // the reason) is written and the error returned.
  Result<device::DeviceInfo> identify(const adb::DeviceHandle& device) const;

  // The support check, yielding the installer object. An unsupported display ends here: its
  // record line is written and InstallerNotFound returned. In a maintenance run a display not
  // provisioned yet ends here too, untouched: its record line says it was left alone and
  // NotProvisioned is returned (the query's error when the question itself fails).
  Result<std::unique_ptr<installer::DeviceInstaller>> check_support(adb::DeviceHandle device,
                                                                    device::DeviceInfo info) const;

  // Chooses the options (before the beta switch, so every question sees the regular package),
  // applies the beta switch and the package source, runs the task list with `stop_requested`
  // asked before each task (may be empty), and writes the record line with the package versions
  // read through `probe` (a handle of the same display) before and after. Returns how the display
  // ended: Installed, Updated (its app was there in another version; in a maintenance run, a
  // package brought up to date), left alone as already current (a maintenance run that changed
  // nothing), Failed (at a task, or before the first with the error, or a question not shown),
  // Stopped or Refused; the record line's outcome and reason are its own, and its exit status
  // app::display_status of it.
  fleet::DisplayEnd install(installer::DeviceInstaller& installer, const adb::DeviceHandle& probe,
                            std::function<bool()> stop_requested = {}) const;

  // Writes the record line of a display the run left alone before it was identified or its
  // installation started (`end`: not ready, or not started when the run was stopped): its
  // serial, the model when known, and the end.
  void record_left_alone(const adb::DeviceHandle& device, const fleet::DisplayEnd& end) const;

  // The path of the support log written when identify() failed for `device`, for the mode's
  // DisplayEnd of it; taken once, empty when none was written.
  std::string take_support_log(const adb::DeviceHandle& device) const;

 private:
  // The fields every record of this run has, for the display `device` (its serial as the server
  // lists it, its port and transport id).
  record::InstallRecord new_record(device::DeviceInfo identity,
                                   const adb::DeviceHandle& device) const;
  // A record for a display that ended before its options were chosen (`end` holds the error);
  // returns the path of its support log, empty when none was written.
  std::string record_early_end(device::DeviceInfo identity, const adb::DeviceHandle& device,
                               const fleet::DisplayEnd& end) const;
  void append(const record::InstallRecord& record) const;
  // Ends a display's provisioning: names it in `end` as the server lists it, writes its outcome,
  // reason and status into `record`, its support log when it failed, then the record line.
  fleet::DisplayEnd seal(fleet::DisplayEnd end, record::InstallRecord& record,
                         const installer::DeviceInstaller& installer,
                         const adb::DeviceHandle& probe,
                         const std::shared_ptr<record::SupportCapture>& capture) const;

  // A new capture for `device` (none without a record file), replacing any earlier one of that
  // display; `device` with it as its observer.
  adb::DeviceHandle watch(const adb::DeviceHandle& device) const;
  // `device` with its display's capture as its observer, when there is one.
  adb::DeviceHandle watched(adb::DeviceHandle device) const;
  // Takes the capture of `device` away: its display's provisioning has ended.
  std::shared_ptr<record::SupportCapture> release(const adb::DeviceHandle& device) const;
  // Writes the support log of a display that failed when `capture` is there, and names it in
  // `record`; returns its path, empty when none was written (a failed write is a warning).
  std::string write_log(record::InstallRecord& record, const fleet::DisplayEnd& end,
                        const std::shared_ptr<record::SupportCapture>& capture) const;

  // The captures of the displays under way, by display_key: the serial the server lists a display
  // under and, when the server gave one, its transport id, so displays sharing a serial keep
  // their own.
  struct Captures {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<record::SupportCapture>> by_display;
    std::map<std::string, std::string> unidentified_logs;  // written, not yet taken
  };

  const PipelineSettings settings_;
  const std::shared_ptr<Captures> captures_ = std::make_shared<Captures>();
};

}  // namespace velmora::app
