#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>

namespace pelzwick {

class CPelzwickDoc;

// Renders the graph of `mode` into an image of `size` (the view's client area).
QImage RenderGraph(CPelzwickDoc& doc, std::int32_t mode, QSize size);

}  // namespace pelzwick
