// The frame's tool windows: creation, show commands, the Y-axis command and
// the two run notifications.
#include "ui/main_frame.h"

namespace pelzwick {

void CMainFrame::CreateToolWindows() {}
void CMainFrame::OnShowCaptureData() {}
void CMainFrame::OnShowCheckSum() {}
void CMainFrame::OnShowRtpCheck() {}
void CMainFrame::OnShowXAxis() {}
void CMainFrame::OnYAxisSettings() {}
void CMainFrame::RelayRedraw(int /*param*/) {}
void CMainFrame::ClearRunLists() {}
void CMainFrame::DestroyToolWindows() {}

}  // namespace pelzwick
