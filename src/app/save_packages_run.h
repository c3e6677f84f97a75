// The --save-packages run: a package folder for sites without internet brought up to date with
// the package server. It needs no device.
#pragma once

#include <string>

namespace velmora::app {

// Brings `folder` (from --save-packages) up to date with the package server, with `beta` the beta
// app's files too, and returns the exit status: 0 with a last line saying what was saved or that
// the folder is current, 1 after the failure's diagnostic and message.
int run_save_packages(const std::string& folder, bool beta);

}  // namespace velmora::app
