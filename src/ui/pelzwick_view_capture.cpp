// The graph view's live capture commands.
#include "ui/pelzwick_view.h"

namespace pelzwick {

class CCaptureController {};

void CaptureControllerDeleter::operator()(CCaptureController* controller) const {
    delete controller;
}

void CPelzwickView::OnCaptureStart() {}
void CPelzwickView::OnCaptureStop() {}
bool CPelzwickView::IsCapturing() const { return false; }
void CPelzwickView::StopCaptureIfRunning() {}

}  // namespace pelzwick
