// A sequence's report as its install record keeps it: the tasks and the installed files' signers.
#pragma once

#include <vector>

#include "installer/sequence.h"
#include "record/install_record.h"

namespace velmora::installer {

// The report's tasks as the record writes them: "done", "skipped" or "failed", and a failure's
// diagnostic.
std::vector<record::RecordedTask> recorded_tasks(const SequenceReport& report);

// The report's installed package files with their signer digests, as the record keeps them.
std::vector<record::RecordedSigners> recorded_signers(const SequenceReport& report);

}  // namespace velmora::installer
