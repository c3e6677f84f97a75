// The one file compiled with the build's VELMORA_TRUSTED_SIGNERS, so a change of the list
// rebuilds this file alone.
#include "packages/signer_pins.h"

#ifndef VELMORA_TRUSTED_SIGNERS
#define VELMORA_TRUSTED_SIGNERS ""
#endif

namespace velmora::packages {

std::string_view built_in_signer_pins() {
  return VELMORA_TRUSTED_SIGNERS;
}

}  // namespace velmora::packages
