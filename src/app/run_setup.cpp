#include "app/run_setup.h"

#include <filesystem>
#include <span>
#include <variant>

#include "app/package_source_choice.h"
#include "args/boot.h"
#include "platform/byte_source.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host_os.h"
#include "record/record_file.h"

namespace velmora::app {
namespace {

using platform::Stream;

constexpr std::string_view kProgram = "velmora-installer";
// Far more than any answers or address file needs; a larger file is a mistake.
constexpr std::size_t kMaxAnswersBytes = 1 << 20;

void complain(std::string_view text) {
  platform::write(Stream::Err, std::string(kProgram) + ": " + std::string(text) + "\n");
}

tl::expected<std::string, std::string> read_text_file(const std::string& path) {
  auto file = platform::open_file_source(platform::path_from_text(path));
  if (!file) return tl::unexpected(file.error().message());
  std::string text;
  char buffer[16384];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return tl::unexpected(n.error().message());
    if (*n == 0) return text;
    text.append(buffer, *n);
    if (text.size() > kMaxAnswersBytes) return tl::unexpected(std::string("larger than 1 MiB"));
  }
}

// A usage problem with what an option names: "OPTION VALUE: what is wrong", as the command line's
// own refusals read.
void complain_about(std::string_view option, const std::string& value, std::string_view text) {
  complain(std::string(option) + " " + value + ": " + std::string(text));
}

// The text of the file `option` names, or nullopt after saying on standard error that it cannot
// be read.
std::optional<std::string> read_named_file(std::string_view option, const std::string& path) {
  auto text = read_text_file(path);
  if (text) return std::move(*text);
  complain_about(option, path, "cannot be read: " + text.error());
  return std::nullopt;
}

// The problem with the --packages folder: one the system cannot read says so; one that holds no
// package folder says what it holds.
std::string package_folder_problem(const InstallerError& error) {
  const auto* io = std::get_if<platform::IoError>(&error.payload());
  if (io == nullptr || io->code == 0) return error.message();
  return "cannot be read: " + error.message();
}

// The answers of the --answers file; nullopt after naming each problem. Warns when the file holds
// the hotspot password and other users can read it.
std::optional<args::Answers> read_answers_file(const std::string& path, const EnvLookup& env) {
  const auto text = read_named_file("--answers", path);
  if (!text) return std::nullopt;
  auto answers = args::read_answers(path, *text, env, args::host_path_exists);
  if (!answers) {
    // Each problem begins with the file's name, so each reads "--answers FILE: ...".
    for (const auto& message : answers.error()) complain("--answers " + message);
    return std::nullopt;
  }
  if (answers->password_in_file && platform::others_can_read(platform::path_from_text(path))) {
    complain("warning: " + path +
             " holds the hotspot password and other users can read it (chmod 600 it, or use "
             "passwordEnv)");
  }
  return std::move(*answers);
}

// The --connect addresses, then those of the --connect-file not among them; nullopt after naming
// the file's problem.
std::optional<std::vector<args::NetworkAddress>> run_addresses(const args::CommandLine& line) {
  if (!line.connect_file) return line.connect;
  const std::string& path = *line.connect_file;
  const auto text = read_named_file("--connect-file", path);
  if (!text) return std::nullopt;
  const auto listed = args::parse_address_list(*text);
  if (!listed) {
    complain_about("--connect-file", path, listed.error());
    return std::nullopt;
  }
  return args::merge_addresses(line.connect, *listed);
}

// Sets `config` to the --serve config, checked with the token before any display is touched
// (left empty without --serve); false after naming what is wrong.
bool serve_station(const args::CommandLine& line, const EnvLookup& env,
                   std::optional<serve::ServeConfig>& config) {
  if (!line.serve) return true;
  auto checked = serve::serve_config(*line.serve, env(serve::kTokenVariable));
  if (!checked) {
    complain(checked.error().message());
    return false;
  }
  config = std::move(*checked);
  return true;
}

}  // namespace

tl::expected<RunSetup, int> prepare_run(const std::vector<std::string>& args,
                                        const args::EnvLookup& env) {
  const std::span<const std::string> options =
      args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
  auto line = args::parse_command_line(options);
  if (!line) {
    complain(line.error());
    platform::write(Stream::Err, "Try '" + std::string(kProgram) + " --help'.\n");
    return tl::unexpected(kUsageStatus);
  }
  if (line->help || line->version) {
    platform::write(Stream::Out, line->help ? args::usage_text() : args::version_text());
    return tl::unexpected(kSuccessStatus);
  }
  // A report speaks to no server: a variable meant for another tool must not stop it.
  const auto problem = line->report_paths.empty() ? args::server_port_problem(env) : std::nullopt;
  if (problem) {
    complain(*problem);
    return tl::unexpected(kUsageStatus);
  }
  if (const auto problem = args::several_display_serial_problem(*line, env)) {
    complain(*problem);
    return tl::unexpected(kUsageStatus);
  }
  auto signers = packages::trusted_signers(packages::built_in_signer_pins(), env);
  if (!signers) {
    complain(signers.error());
    return tl::unexpected(kUsageStatus);
  }
  // The switch has always looked at every argument, the program path included.
  if (!args.empty() && args.front() == "--beta") line->beta = true;

  RunSetup setup;
  if (!serve_station(*line, env, setup.serve)) return tl::unexpected(kUsageStatus);
  setup.signers = std::move(*signers);
  setup.serial = args::chosen_serial(*line, env);
  setup.record_path = line->record_path
                          ? line->record_path
                          : record::default_record_path(env, platform::host_is_windows());
  if (line->answers_path) {
    auto answers = read_answers_file(*line->answers_path, env);
    if (!answers) return tl::unexpected(kUsageStatus);
    setup.answers = std::move(*answers);
  }
  auto addresses = run_addresses(*line);
  if (!addresses) return tl::unexpected(kUsageStatus);
  setup.addresses = std::move(*addresses);
  if (!line->save_packages_path) {
    auto packages =
        open_package_source(*line, velmora::packages::SignerPinning::of(setup.signers.pins));
    if (!packages) {
      complain_about("--packages", *line->packages_path, package_folder_problem(packages.error()));
      return tl::unexpected(kUsageStatus);
    }
    setup.packages = std::move(*packages);
  }
  setup.line = std::move(*line);
  return setup;
}

bool beta_switch(const args::CommandLine& line, const EnvLookup& env) {
  if (line.beta) return true;
  if (const auto value = env("BS_BETA")) return *value == "true";
  if (const auto value = env("BETA")) return *value == "true";
  return false;
}

}  // namespace velmora::app
