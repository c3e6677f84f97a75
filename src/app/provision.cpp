#include "app/provision.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "app/exit_status_choice.h"
#include "args/questionnaire.h"
#include "device/identify.h"
#include "installer/epaper_installer.h"
#include "installer/maintenance.h"
#include "installer/package_versions.h"
#include "installer/recorded_tasks.h"
#include "installer/transfer_gate.h"
#include "platform/console.h"
#include "platform/host_facts.h"
#include "platform/text.h"
#include "record/password.h"
#include "record/record_file.h"
#include "tasks/abort.h"
#include "term/style.h"

namespace velmora::app {
namespace {

using platform::Stream;

// A display of this run among the others: displays that share a serial differ by transport id.
std::string display_key(const adb::DeviceHandle& device) {
  if (!device.transport_id) return device.serial;
  return device.serial + '\n' + std::to_string(*device.transport_id);
}

// Prints the lines an answered questionnaire leaves, for answers taken from a file.
void print_answers(const args::ResolvedAnswers& answers) {
  for (const auto& piece : args::answers_transcript(answers, term::emoji_supported(),
                                                    term::colors_enabled(Stream::Out))) {
    platform::write(piece.to_stdout ? Stream::Out : Stream::Err, piece.text);
  }
}

using Kind = fleet::DisplayEnd::Kind;

// A failure before the tasks, which the run reports with its final report.
fleet::DisplayEnd reported(InstallerError error, const std::optional<std::string>& password) {
  fleet::DisplayEnd end{.kind = Kind::Failed};
  end.reason = record::hide_password(error.message(), password);
  end.error = std::move(error);
  return end;
}

// A failed task or a stop of the tasks that ran, in the display's end and its record.
void note_task_end(const installer::SequenceReport& tasks,
                   const std::optional<std::string>& password, fleet::DisplayEnd& end,
                   record::InstallRecord& record) {
  if (const installer::TaskReport* failed = tasks.failure()) {
    end.kind = Kind::Failed;
    end.task = failed->text;
    end.reason = record::hide_password(failed->error->message(), password);
    // Never the password, whatever the device or the server echoed back.
    end.diagnostic = record::hide_password(failed->error->diagnostic(), password);
    end.error = *failed->error;
  } else if (tasks.stopped) {
    end.kind = Kind::Stopped;
    if (!tasks.tasks.empty()) end.task = tasks.tasks.back().text;
    record.error = "stopped by Ctrl-C before the next task";
    end.reason = *record.error;
  }
}

// The end of a display whose tasks all went well: installed, or updated when its app was there
// in another version; a maintenance run that brought nothing up to date left it alone as already
// current, with its changes ("app up to date, ...") as the reason.
void settle_done(fleet::DisplayEnd& end, const record::InstallRecord& record, bool update) {
  if (update) {
    if (installer::brought_up_to_date(record)) {
      end.kind = Kind::Updated;
      return;
    }
    end.kind = Kind::LeftAlone;
    end.why = fleet::DisplayEnd::Why::AlreadyCurrent;
    end.reason = "already current: " + end.changes;
    return;
  }
  if (record.app.before && record.app.before != record.app.after) end.kind = Kind::Updated;
}

// The names the displays of one run were given, so that no two get the same one: a name on the
// screen or in the app must say which display it is.
class GivenNames {
 public:
  // Claims `name` for the display `label`; the label of the display that has it already, if any.
  std::optional<std::string> claim(const std::string& name, const std::string& label) {
    std::lock_guard lock(mutex_);
    const auto [found, added] = names_.emplace(name, label);
    if (added) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> names_;
};

}  // namespace

OptionsStep ask_questions() {
  return [](const installer::DeviceInstaller& installer,
            const adb::DeviceHandle&) -> tl::expected<ChosenOptions, fleet::DisplayEnd> {
    ChosenOptions chosen;
    auto asked = args::run_questionnaire(
        installer.device_info().serial, [&] { return installer.is_app_device_owner(); },
        &chosen.device_name);
    if (!asked) {
      if (const auto* prompt = std::get_if<term::PromptError>(&asked.error())) {
        tasks::print_abort(prompt->message);
        return tl::unexpected(fleet::DisplayEnd{.kind = Kind::Failed,
                                                .reason = prompt->message,
                                                .why = fleet::DisplayEnd::Why::QuestionNotShown});
      }
      return tl::unexpected(
          reported(std::get<InstallerError>(std::move(asked.error())), std::nullopt));
    }
    chosen.options = std::move(*asked);
    platform::write(Stream::Out, "\n");
    return chosen;
  };
}

OptionsStep take_answers(const args::Answers& answers, bool show) {
  return [&answers, show, given = std::make_shared<GivenNames>()](
             const installer::DeviceInstaller& installer,
             const adb::DeviceHandle& device) -> tl::expected<ChosenOptions, fleet::DisplayEnd> {
    auto resolved_or = args::resolve_answers(answers, installer.device_info().serial, device.port);
    if (!resolved_or) {
      return tl::unexpected(
          fleet::DisplayEnd{.kind = Kind::Refused, .reason = std::move(resolved_or.error())});
    }
    args::ResolvedAnswers resolved = std::move(*resolved_or);
    if (const auto holder =
            given->claim(resolved.device_name, fleet::display_label(device.serial, device.port))) {
      return tl::unexpected(fleet::DisplayEnd{
          .kind = Kind::Refused,
          .reason = "The device name \"" + platform::escape_for_display(resolved.device_name) +
                    "\" is refused: the display " + platform::escape_for_display(*holder) +
                    " of this run has it already (\"{port}\" in the answers' name tells apart "
                    "displays that share a serial)."});
    }
    if (show) {
      print_answers(resolved);
      platform::write(Stream::Out, "\n");
    }
    return ChosenOptions{std::move(resolved.options), std::move(resolved.device_name)};
  };
}

OptionsStep maintenance_options() {
  return [](const installer::DeviceInstaller&,
            const adb::DeviceHandle&) -> tl::expected<ChosenOptions, fleet::DisplayEnd> {
    return ChosenOptions{};
  };
}

TaskList installation_sequence() {
  return [](installer::DeviceInstaller& installer, const args::InstallOptions& options) {
    return installer.install(options);
  };
}

TaskList maintenance_sequence() {
  return [](installer::DeviceInstaller& installer, const args::InstallOptions&) {
    return installer.update();
  };
}

DisplayPipeline::DisplayPipeline(PipelineSettings settings) : settings_(std::move(settings)) {}

Result<device::DeviceInfo> DisplayPipeline::identify(const adb::DeviceHandle& device) const {
  auto info = device::read_device_info(watch(device));
  if (!info) {
    device::DeviceInfo identity;
    identity.serial = device.serial;
    const std::string log = record_early_end(std::move(identity), device,
                                             fleet::unidentified(device.serial, info.error()));
    if (!log.empty()) {
      std::lock_guard lock(captures_->mutex);
      captures_->unidentified_logs[display_key(device)] = log;
    }
  }
  return info;
}

void DisplayPipeline::record_left_alone(const adb::DeviceHandle& device,
                                        const fleet::DisplayEnd& end) const {
  device::DeviceInfo identity;
  identity.serial = device.serial;
  identity.model = end.model;
  record_early_end(std::move(identity), device, end);
}

std::string DisplayPipeline::take_support_log(const adb::DeviceHandle& device) const {
  std::lock_guard lock(captures_->mutex);
  auto node = captures_->unidentified_logs.extract(display_key(device));
  return node ? std::move(node.mapped()) : std::string();
}

Result<std::unique_ptr<installer::DeviceInstaller>> DisplayPipeline::check_support(
    adb::DeviceHandle device, device::DeviceInfo info) const {
  device::DeviceInfo identity = info;
  const adb::DeviceHandle handle = device;
  const std::string& serial = handle.serial;
  auto checked = installer::check_support(watched(std::move(device)), std::move(info));
  if (!checked) {
    record_early_end(identity, handle, fleet::turned_away(serial, identity.model, checked.error()));
    return checked;
  }
  if (!settings_.update) return checked;
  // Asked of the app package the run will update, so with the beta switch applied.
  (*checked)->set_beta(settings_.beta);
  auto gap = (*checked)->check_provisioned();
  if (!gap) {
    record_early_end(identity, handle, fleet::turned_away(serial, identity.model, gap.error()));
    return fail(std::move(gap.error()));
  }
  if (!*gap) return checked;
  release(handle);
  fleet::DisplayEnd end =
      fleet::turned_away(serial, identity.model, InstallerError::not_provisioned(**gap));
  record::InstallRecord record = new_record(std::move(identity), handle);
  record.app_package = (*checked)->app_package();
  record.outcome = end.outcome();
  record.reason = std::move(**gap);
  // What a run for this display alone ends with: nothing was brought up to date.
  record.exit_status = display_status(end, settings_.unattended);
  append(record);
  return fail(std::move(*end.error));
}

fleet::DisplayEnd DisplayPipeline::install(installer::DeviceInstaller& installer,
                                           const adb::DeviceHandle& unwatched_probe,
                                           std::function<bool()> stop_requested) const {
  const adb::DeviceHandle probe = watched(unwatched_probe);
  const std::shared_ptr<record::SupportCapture> capture = release(probe);
  record::InstallRecord record = new_record(installer.device_info(), probe);
  // Chosen before the beta switch applies, so that every question sees the regular package.
  auto chosen = settings_.options(installer, probe);
  if (!chosen) {
    fleet::DisplayEnd end = std::move(chosen.error());
    record.error = end.error ? end.error->message() : end.reason;
    return seal(std::move(end), record, installer, probe, capture);
  }

  installer.set_beta(settings_.beta);
  installer.set_stop_check(std::move(stop_requested));
  if (settings_.packages != nullptr) {
    installer.set_package_source(*settings_.packages);
    record.packages = settings_.packages->origin();
  }
  record.device_name = chosen->device_name;
  record.options = chosen->options;
  record.app_package = installer.app_package();
  std::optional<std::string> password;
  if (chosen->options.hotspot) password = chosen->options.hotspot->password;
  // Before the first command that may carry it.
  if (capture) capture->hide(password);
  const auto before = installer::read_package_versions(probe, record.app_package);
  auto tasks = settings_.tasks(installer, chosen->options);
  const auto after = installer::read_package_versions(probe, record.app_package);
  record.unix_seconds = platform::host_unix_seconds().value_or(0);
  record.app = {before.app, after.app};
  record.webview = {before.webview, after.webview};
  fleet::DisplayEnd end;
  if (!tasks) {
    record.error = tasks.error().message();
    end = reported(std::move(tasks.error()), password);
  } else {
    record.tasks = installer::recorded_tasks(*tasks);
    record.signers = installer::recorded_signers(*tasks);
    if (settings_.update) end.changes = installer::change_summary(record);
    note_task_end(*tasks, password, end, record);
    if (tasks->failure() == nullptr && !tasks->stopped) settle_done(end, record, settings_.update);
  }
  return seal(std::move(end), record, installer, probe, capture);
}

fleet::DisplayEnd DisplayPipeline::seal(
    fleet::DisplayEnd end, record::InstallRecord& record,
    const installer::DeviceInstaller& installer, const adb::DeviceHandle& probe,
    const std::shared_ptr<record::SupportCapture>& capture) const {
  end.serial = probe.serial;
  end.port = probe.port;
  end.model = installer.device_info().model;
  record.outcome = end.outcome();
  if (!end.reason.empty()) record.reason = end.reason;
  record.exit_status = display_status(end, settings_.unattended);
  end.support_log = write_log(record, end, capture);
  append(record);
  return end;
}

record::InstallRecord DisplayPipeline::new_record(device::DeviceInfo identity,
                                                  const adb::DeviceHandle& device) const {
  record::InstallRecord record =
      record::display_record(std::move(identity), settings_.beta, settings_.unattended);
  record.update = settings_.update;
  if (const auto found = settings_.addresses.find(device.serial);
      found != settings_.addresses.end()) {
    record.address = found->second;
  }
  record.port = device.port;
  record.transport_id = device.transport_id;
  record.link = installer::transfer_link(device);
  return record;
}

std::string DisplayPipeline::record_early_end(device::DeviceInfo identity,
                                              const adb::DeviceHandle& device,
                                              const fleet::DisplayEnd& end) const {
  const std::shared_ptr<record::SupportCapture> capture = release(device);
  record::InstallRecord record = new_record(std::move(identity), device);
  if (settings_.answers != nullptr) {
    // A serial that makes a refused name leaves both out; the record still says what ended it.
    if (auto resolved =
            args::resolve_answers(*settings_.answers, record.device.serial, device.port)) {
      record.device_name = std::move(resolved->device_name);
      record.options = std::move(resolved->options);
    }
  }
  // A display left alone untouched (not ready, not started) had no error.
  if (end.error || end.kind != fleet::DisplayEnd::Kind::LeftAlone) {
    record.error = end.error ? end.error->message() : end.reason;
  }
  record.outcome = end.outcome();
  record.reason = end.reason;
  record.exit_status = display_status(end, settings_.unattended);
  std::string log = write_log(record, end, capture);
  append(record);
  return log;
}

adb::DeviceHandle DisplayPipeline::watch(const adb::DeviceHandle& device) const {
  adb::DeviceHandle observed = device;
  if (!settings_.record_path) return observed;
  auto capture = std::make_shared<record::SupportCapture>();
  observed.observer = capture;
  std::lock_guard lock(captures_->mutex);
  captures_->by_display[display_key(device)] = std::move(capture);
  return observed;
}

adb::DeviceHandle DisplayPipeline::watched(adb::DeviceHandle device) const {
  std::lock_guard lock(captures_->mutex);
  const auto found = captures_->by_display.find(display_key(device));
  if (found != captures_->by_display.end()) device.observer = found->second;
  return device;
}

std::shared_ptr<record::SupportCapture> DisplayPipeline::release(
    const adb::DeviceHandle& device) const {
  std::lock_guard lock(captures_->mutex);
  const auto found = captures_->by_display.find(display_key(device));
  if (found == captures_->by_display.end()) return nullptr;
  auto capture = std::move(found->second);
  captures_->by_display.erase(found);
  return capture;
}

std::string DisplayPipeline::write_log(
    record::InstallRecord& record, const fleet::DisplayEnd& end,
    const std::shared_ptr<record::SupportCapture>& capture) const {
  // Only a failure: a display turned away, stopped or refused its answers said all there is.
  if (end.kind != fleet::DisplayEnd::Kind::Failed || !capture || !settings_.record_path) return {};
  std::string failure = "failed: ";
  if (!end.task.empty()) failure += end.task + ": ";
  failure += end.reason;
  const auto written = record::write_support_log(*settings_.record_path, record, failure, *capture);
  if (!written) {
    const std::string warning = "velmora-installer: warning: the support log of " +
                                platform::escape_for_display(end.serial) +
                                " could not be written: " + written.error().message();
    if (settings_.warn) {
      settings_.warn(warning);
    } else {
      platform::write(Stream::Err, warning + "\n");
    }
    return {};
  }
  record.support_log = *written;
  return *written;
}

void DisplayPipeline::append(const record::InstallRecord& record) const {
  const auto warning = record::append_record_line(settings_.record_path, record);
  if (!warning) return;
  if (settings_.warn) {
    settings_.warn(*warning);
  } else {
    platform::write(Stream::Err, *warning + "\n");
  }
}

}  // namespace velmora::app
