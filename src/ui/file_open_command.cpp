// The graph view's file-open command.
#include "ui/pelzwick_view.h"

namespace pelzwick {

void CPelzwickView::OnFileOpen() {}

}  // namespace pelzwick
