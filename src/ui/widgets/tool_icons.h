#pragma once

#include <QIcon>

namespace pelzwick {

// The 16 x 15 toolbar images, drawn in code: 131 a green triangle, 136 two
// red bars, 2001 an opening yellow folder, 5001 a small coloured bar chart,
// 5002 a black box holding a white and a red square, 5003 the letters "RTP".
// Any other command gets a null icon.
QIcon MakeToolIcon(int command);

// The window icon: a small graph.
QIcon MakeAppIcon();

}  // namespace pelzwick
