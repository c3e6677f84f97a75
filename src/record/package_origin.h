// Where a run's packages came from, as its install record says it.
#pragma once

#include <string>

namespace velmora::record {

// Where a run's packages come from: a package server or a package folder saved from one.
struct PackageOrigin {
  enum class Kind { Server, Folder };
  Kind kind = Kind::Server;
  std::string location;  // the server's address, or the folder as it was given
  std::string saved;     // a folder's: when it was last brought up to date (ISO 8601 UTC)
  std::string server;    // a folder's: the server it was saved from

  friend bool operator==(const PackageOrigin&, const PackageOrigin&) = default;
};

}  // namespace velmora::record
