#pragma once

#include <cstdint>

namespace pelzwick {

// A colour as the series pens and the graph's canvas take it.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace pelzwick
