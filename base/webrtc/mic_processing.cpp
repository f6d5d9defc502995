/*
 * Appends the echo setting to a fixed webrtcdsp description; its leading space separates it from
 * the property before.
 */
#include "base/webrtc/mic_processing.h"

namespace mirelvoss {

std::string micProcessing(const std::string& echoProbe) {
  std::string description =
      "webrtcdsp noise-suppression=true gain-control=true high-pass-filter=false";
  description += echoProbe.empty() ? " echo-cancel=false" : " echo-cancel=true probe=" + echoProbe;
  return description;
}

}  // namespace mirelvoss
