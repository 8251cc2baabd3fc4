#pragma once

#include <optional>
#include <string>

#include "store/refusal.h"

namespace pelzwick {

// Whether libpcap compiles `filter` (for Ethernet, the link type of almost
// every capture): none when it does or is empty, else FilterNotCompiled
// with the filter as path and libpcap's reason. A load or capture of
// another link type still compiles the filter for its own.
std::optional<Refusal> CheckFilterExpression(const std::string& filter);

}  // namespace pelzwick
