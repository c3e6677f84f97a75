// The process exit statuses, one name each, in one place so that every mode ends the same way for
// the same reason. Only the app layer chooses among them; lower layers return how they ended.
#pragma once

namespace velmora {

// Installed, or an interactive run that reported its outcome and waited for Enter, or the
// technician declined another connection attempt.
inline constexpr int kSuccessStatus = 0;
// A failed task (a package file refused for its signers fails the task that needs it); an
// unattended or several-display run that did not install every display it attempted (no device
// within --wait, an unsupported one, a failure before the tasks); the ADB tools or server could
// not be used.
inline constexpr int kFailureStatus = 1;
// The run could not go on from what it was given: the command line, the environment or an
// answers file ("velmora-installer: OPTION VALUE: what is wrong"), or a terminal that could not
// show a question ("Installation aborted: ..."). Nothing was installed, and there is no wait for
// Enter.
inline constexpr int kUsageStatus = 2;
// A second Ctrl-C ended a several-display run at once, as a shell expects of SIGINT.
inline constexpr int kInterruptedStatus = 130;

}  // namespace velmora
