#pragma once
// A camera record as the 55 32-bit words the wire carries, field by field in record order.
#include "RemoteProtocol.h"
#include "camlink/camlink.h"

namespace camremote {

std::array<uint32_t, kParamCount> WordsOfRecord(const CCDExtendParameters& record);
CCDExtendParameters RecordOfWords(const std::array<uint32_t, kParamCount>& words);

}  // namespace camremote
