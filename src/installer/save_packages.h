// --save-packages: a package folder for sites without internet, brought up to date with the
// package server. It holds every file an installation may need, in the server's own layout, and
// the index that runs from the folder check each file against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "error/error.h"
#include "packages/signer_pins.h"

namespace velmora::installer {

// What a save did.
struct SaveReport {
  std::size_t downloaded = 0;          // package files fetched from the server
  std::uint64_t downloaded_bytes = 0;  // their bytes
  std::size_t current = 0;             // package files the folder already held as published
  std::size_t removed = 0;             // files of an earlier save that no version needs now
};

// Brings the folder `folder` (UTF-8, created when missing) up to date with the server at
// `server_base`: reads the WebView and app manifests (with `beta` the beta app's too), keeps each
// package file the folder already holds as the server publishes it (same path, its SHA-256 as the
// index lists it and as the server's sidecar says) and downloads the others, resumed and verified
// as every download, with a sidecar beside each; then writes the manifests, the index (saved at
// `unix_seconds`) and removes the files of the previous index that no manifest names now. One
// task line per file on the current progress sink. With `pins`, every APK, downloaded or kept,
// must be signed by pinned signers alone: a downloaded one that is not is removed again. Fails
// with HttpError, IOError or SignerRefused; a failed save leaves the previous index, so the
// folder stays usable for what it held.
Result<SaveReport> save_package_folder(const std::string& folder, const std::string& server_base,
                                       bool beta, std::uint64_t unix_seconds,
                                       const packages::SignerPins& pins = {});

}  // namespace velmora::installer
