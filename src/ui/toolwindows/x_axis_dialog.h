#pragma once

#include "ui/toolwindows/tool_window.h"

class QLabel;
class QPushButton;
class QSlider;

namespace pelzwick {

// "X軸描画設定": a slider over all samples of the run chooses the sample at
// the graph's right edge. Position p shows sample N - 1 - p, so the
// document's windowStart = slider maximum - p; the right end follows the
// newest second live.
class CXAxisDialog final : public CToolWindow {
    Q_OBJECT

public:
    explicit CXAxisDialog(ToolWindowHost host, QWidget* parent = nullptr);

    // Range, position and labels from the run and the view's window start
    // (also on the live tick: the view holds its seconds as the run grows,
    // and the slider with it).
    void FullRefresh();

    QSlider* GetSlider() const { return slider; }
    QLabel* GetOldestLabel() const { return oldestLabel; }
    QLabel* GetRightEdgeLabel() const { return rightEdgeLabel; }
    QLabel* GetNewestLabel() const { return newestLabel; }

    // OK ("閉じる", Enter): store the position and hide.
    void accept() override;

protected:
    void OnActivated() override;
    bool OnCommand(int command, int param) override;

private:
    // Any scroll of the slider by the user: store and redraw the graph.
    void StorePosition();
    // Sets the slider range for N samples without moving the thumb visibly
    // first; the caller sets the position.
    void SetSampleRange(std::size_t count);

    QSlider* slider = nullptr;
    QLabel* oldestLabel = nullptr;
    QLabel* rightEdgeLabel = nullptr;
    QLabel* newestLabel = nullptr;
    QPushButton* closeButton = nullptr;
};

}  // namespace pelzwick
