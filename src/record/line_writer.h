// The record line's text: the one place its format is written.
#pragma once

#include <string>

#include "record/install_record.h"

namespace velmora::record {

// The most signer digests a line keeps per APK: Android accepts at most ten signers in each of
// the three scheme blocks read, so a package a display accepts never names more.
inline constexpr std::size_t kMaxRecordedSigners = 30;

// The record as one compact JSON object and a line break. The hotspot password is never written:
// the options carry only the SSID, and every occurrence of the password in a diagnostic or error
// text is replaced with "[hidden]". "result" is result_word of the outcome's kind and "why" its
// why_word (only when there is one); "reason" says in words why the display was left alone,
// refused, stopped or failed; "run" is "update" for a maintenance run, else "install", and a
// maintenance run's "options" hold only "beta"; "address" is the network address, or null.
// "packages" is {"source": "server", "address": ...} or {"source": "folder", "path": ...,
// "saved": ..., "server": ...}. After "exitStatus" come, each only when known: "port" (the USB
// port path), "transportId", "station" (the host's name), "signers" (each installed APK's file,
// at most kMaxRecordedSigners of its signers' certificate digests, "moreSigners" when it named
// more, and whether they were pinned) and, last, "supportLog" (the
// path of the failed display's support log). Text that is not UTF-8 has its bad bytes replaced
// with U+FFFD. A diagnostic or error longer than 4 KiB keeps its first 4 KiB and says how many
// bytes it left out, so a line stays short enough for every reader.
std::string record_line(const InstallRecord& record);

}  // namespace velmora::record
