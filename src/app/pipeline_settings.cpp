#include "app/pipeline_settings.h"

#include "platform/env.h"

namespace velmora::app {

PipelineSettings pipeline_settings(const RunSetup& setup, PipelineInputs inputs) {
  const bool update = setup.line.update;
  const args::Answers* answers = setup.answers ? &*setup.answers : nullptr;
  OptionsStep options = maintenance_options();
  if (!update) options = answers ? take_answers(*answers, inputs.show_answers) : ask_questions();
  return {
      .beta = beta_switch(setup.line, platform::env_text),
      .unattended = answers != nullptr || update,
      .answers = answers,
      .options = std::move(options),
      .tasks = update ? maintenance_sequence() : installation_sequence(),
      .packages = setup.packages.get(),
      .record_path = setup.record_path,
      .warn = std::move(inputs.warn),
      .update = update,
      .addresses = std::move(inputs.addresses),
  };
}

}  // namespace velmora::app
