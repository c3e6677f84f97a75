// The boot logo question group, and the logo bytes the boot logo task writes.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "args/options.h"
#include "error/embedded_file.h"
#include "platform/byte_source.h"
#include "term/prompt.h"

namespace velmora::args {

// The two carried images: the logo with the brand word, then the mark alone.
std::span<const EmbeddedFile> carried_boot_logos();

// Asks whether to customise the boot logo (default yes unless the app already owns the
// device); absent when declined.
term::PromptResult<std::optional<BootLogo>> ask_boot_logo(bool app_is_device_owner);

// The logo menu and, for a custom logo, the path loop; "no" to another path returns here.
term::PromptResult<BootLogo> choose_boot_logo();

// True when the host can open the named object for attribute access (file or directory).
bool host_path_exists(const std::string& path);

// The logo's bytes: a reader over a carried image, or the host file opened for reading.
platform::IoResult<std::unique_ptr<platform::ByteSource>> open_boot_logo(const BootLogo& logo);

}  // namespace velmora::args
