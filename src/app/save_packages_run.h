// The --save-packages run: a package folder for sites without internet brought up to date with
// the package server. It needs no device.
#pragma once

#include <string>

#include "packages/signer_pins.h"

namespace velmora::app {

// Brings `folder` (from --save-packages) up to date with the package server, with `beta` the beta
// app's files too, and returns the exit status: 0 with a last line saying what was saved or that
// the folder is current, 1 after the failure's diagnostic and message (an APK whose signers
// `pins` do not cover among them). Without pins it first says so on standard error.
int run_save_packages(const std::string& folder, bool beta, const packages::SignerPins& pins);

}  // namespace velmora::app
