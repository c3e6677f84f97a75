// A sequence's report as its install record keeps it.
#pragma once

#include <vector>

#include "installer/sequence.h"
#include "record/install_record.h"

namespace velmora::installer {

// The report's tasks as the record writes them: "done", "skipped" or "failed", and a failure's
// diagnostic.
std::vector<record::RecordedTask> recorded_tasks(const SequenceReport& report);

}  // namespace velmora::installer
