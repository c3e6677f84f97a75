// The start every device mode shares (one display, --all, --watch, --update, --connect): the
// banner, the ADB tools deployed once, the local server started under its limit, and the run's
// network addresses connected. The banner can be printed apart, for a mode that needs no device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "adb/server_handle.h"
#include "app/network_session.h"
#include "app/run_setup.h"
#include "installer/package_source.h"
#include "platform/interrupt.h"

namespace velmora::app {

// The information lines under the title for the mode the command line asks for.
std::vector<std::string> mode_info(const args::CommandLine& line);

// Prints the banner: the test-build notice on standard error, then on standard output the title,
// the `info` lines, the package folder's line when `packages` is one (may be null), and an empty
// line.
void print_banner(const std::vector<std::string>& info, const installer::PackageSource* packages);

// Prints that the ADB server cannot be used, with `reason`, on standard output.
void print_server_failure(const std::string& reason);

// What a device mode's run holds from its start to its end: the ADB server (with the tools'
// path) and the displays it reached over the network, let go when the run ends.
class RunStart {
 public:
  // Nothing is started or connected yet.
  RunStart(adb::ServerAddress server, std::string tool_path,
           const std::vector<args::NetworkAddress>& addresses);
  RunStart(const RunStart&) = delete;
  RunStart& operator=(const RunStart&) = delete;

  adb::ServerHandle& server() { return server_; }
  NetworkSession& network() { return network_; }
  // The serials of the displays the run's addresses reached, in the order of the addresses.
  const std::vector<std::string>& reached() const { return reached_; }

  // From now until the run ends, Ctrl-C ends it at once with kInterruptedStatus, but lets go of
  // the displays this run connected first. For a run of one display; one watch at a time.
  void let_go_on_interrupt();
  // Connects the run's addresses (NetworkSession::connect) and notes the displays reached.
  void connect();

 private:
  adb::ServerHandle server_;
  NetworkSession network_;
  std::vector<std::string> reached_;
  std::optional<platform::InterruptWatch> interrupt_;  // last: its callback uses the session
};

// Starts a device mode's run of `setup`: prints the banner of its mode, deploys the ADB tools,
// says that APK signers are not pinned when `setup` pins none, starts the server and connects the
// addresses, then prints an empty line after their lines. Returns the started run, or the run's
// exit status when it ends here: kFailureStatus after "Failed to install ADB: REASON" on standard
// error, after print_server_failure when the server does not start and the run needs it before its
// device selection (several displays, or addresses to connect), or when the one address of a run of
// one display is not reached. A run of one display without addresses leaves a failed start to its
// device selection, which shows it with the retry question.
tl::expected<std::unique_ptr<RunStart>, int> start_run(const RunSetup& setup);

}  // namespace velmora::app
