#pragma once

#include <cstdint>

namespace pelzwick {

class Canvas;
class CPelzwickDoc;

// The view's graph mode. Any other value draws only the background and field.
enum GraphMode : std::int32_t {
    kModeTraffic = 0,
    kModeChecksum = 1,
    kModeRtp = 2,
};

// Draws the whole client area (width x height) for `mode`, holding the
// document's lock for the drawing.
void RedrawGraph(Canvas& canvas, CPelzwickDoc& doc, std::int32_t mode, std::int32_t width,
                 std::int32_t height);

}  // namespace pelzwick
