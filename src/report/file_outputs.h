// The report's sinks on disk: an output file that appears under its name only once complete, and
// spools in scratch files beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/file_sink.h"
#include "platform/scratch_file.h"
#include "report/text_sink.h"

namespace velmora::report {

// Buffers writes into an output file written under a temporary name (platform::FileSink). The
// first write error is kept and later writes are dropped; commit() reports it.
class FileOutput final : public TextSink {
 public:
  // Creates the temporary file beside `path`. Fails with the system's error, naming the file.
  static platform::IoResult<FileOutput> create(const std::filesystem::path& path);
  void write(std::string_view text) override;
  // Writes what is buffered and gives the file its name. Fails with the first error of any
  // write, or of the rename; the temporary file is gone then.
  platform::IoResult<void> commit();

 private:
  explicit FileOutput(platform::FileSink sink) : sink_(std::move(sink)) {}
  void flush();

  platform::FileSink sink_;
  std::string buffer_;
  std::optional<platform::IoError> error_;
};

// A spool in a scratch file (platform::ScratchFile), buffered. The first error is kept, as
// FileOutput keeps it, and error() tells it.
class FileSpool final : public Spool {
 public:
  // Creates the scratch file in `folder`. Fails with the system's error, naming the folder.
  static platform::IoResult<FileSpool> create(const std::filesystem::path& folder);
  void write(std::string_view text) override;
  void copy_to(TextSink& out) override;
  void clear() override;
  const std::optional<platform::IoError>& error() const { return error_; }

 private:
  explicit FileSpool(platform::ScratchFile file) : file_(std::move(file)) {}
  void flush();

  platform::ScratchFile file_;
  std::string buffer_;
  std::optional<platform::IoError> error_;
};

}  // namespace velmora::report
