// The frame's tool windows: creation, show commands, the Y-axis command and
// the two run notifications.
#include <QApplication>

#include "store/document.h"
#include "ui/capture_data_dialog.h"
#include "ui/commands.h"
#include "ui/main_frame.h"
#include "ui/packet_page_dialog.h"
#include "ui/pelzwick_view.h"
#include "ui/x_axis_dialog.h"
#include "ui/y_axis_dialog.h"

namespace pelzwick {
namespace {

// Shows a tool window under the busy cursor; the list windows may fill a
// page or a long run of seconds on the way.
void ShowBusy(CToolWindow* window) {
    if (window == nullptr) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window->ShowFromCommand();
    QApplication::restoreOverrideCursor();
}

}  // namespace

void CMainFrame::CreateToolWindows() {
    // The windows read the document of the graph view and ask it to redraw;
    // the graph view is the one that draws the mark and the X window.
    const ToolWindowHost host{
        [this]() -> CPelzwickDoc* { return view != nullptr ? &view->GetDocument() : nullptr; },
        [this]() -> QObject* { return view; },
    };
    captureDataDialog = new CCaptureDataDialog(host, this);
    checkSumDialog = new CCheckSumDialog(host, this);
    rtpCheckDialog = new CRTPCheckDialog(host, this);
    xAxisDialog = new CXAxisDialog(host, this);
    for (QDialog* dialog : std::initializer_list<QDialog*>{captureDataDialog, checkSumDialog, rtpCheckDialog,
                                                           xAxisDialog}) {
        dialog->setModal(false);
        dialog->hide();
    }
}

void CMainFrame::OnShowCaptureData() { ShowBusy(captureDataDialog); }

void CMainFrame::OnShowCheckSum() { ShowBusy(checkSumDialog); }

void CMainFrame::OnShowRtpCheck() { ShowBusy(rtpCheckDialog); }

void CMainFrame::OnShowXAxis() {
    if (xAxisDialog != nullptr) {
        xAxisDialog->ShowFromCommand();
    }
}

void CMainFrame::OnYAxisSettings() {
    CYAxisDialog dialog(this);
    dialog.autoScale = doc->GetYAxisAuto();
    dialog.maximum = doc->GetYAxisMax();
    dialog.minimum = doc->GetYAxisMin();
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    doc->SetYAxisAuto(dialog.autoScale);
    doc->SetYAxisMax(dialog.maximum);
    doc->SetYAxisMin(dialog.minimum);
    PostCommand(view, kCmdRedraw, 0);
}

void CMainFrame::RelayRedraw(int /*param*/) {
    // Only these two follow a running capture; the packet lists refill when
    // they are activated.
    PostCommand(captureDataDialog, kCmdRedraw, 0);
    PostCommand(xAxisDialog, kCmdRedraw, 0);
}

void CMainFrame::ClearRunLists() {
    if (captureDataDialog != nullptr) {
        captureDataDialog->ClearList();
    }
    if (checkSumDialog != nullptr) {
        checkSumDialog->ClearList();
    }
}

void CMainFrame::DestroyToolWindows() {
    // They read the document through the view; both outlive them.
    delete xAxisDialog;
    xAxisDialog = nullptr;
    delete rtpCheckDialog;
    rtpCheckDialog = nullptr;
    delete checkSumDialog;
    checkSumDialog = nullptr;
    delete captureDataDialog;
    captureDataDialog = nullptr;
}

}  // namespace pelzwick
