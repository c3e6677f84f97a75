// The display pipeline's settings from the parsed command line, the same way for every mode.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/provision.h"
#include "app/run_setup.h"

namespace velmora::app {

// What a mode adds to the command line for its pipeline.
struct PipelineInputs {
  // Each display's answers are shown as an answered questionnaire leaves them (one display).
  bool show_answers = false;
  // Where a warning about the record goes (one line); empty: standard error.
  std::function<void(const std::string&)> warn = {};
  // NetworkSession::serial_addresses of the run, for the records of displays it reached.
  std::map<std::string, std::string> addresses = {};
};

// The settings for a run of `setup` (which must outlive the pipeline): the beta switch (with the
// process environment), unattended with answers or --update, the options (maintenance_options with
// --update, take_answers with answers, else ask_questions), the task list (maintenance_sequence
// with --update, else installation_sequence), the run's package source and record path.
PipelineSettings pipeline_settings(const RunSetup& setup, PipelineInputs inputs);

}  // namespace velmora::app
