#include "ui/toolwindows/x_axis_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <mutex>

#include "graph/graph_view_state.h"
#include "store/run_view.h"
#include "ui/widgets/dialog_units.h"
#include "store/traffic_record.h"
#include "ui/shell/commands.h"

namespace pelzwick {
namespace {

const char* const kTemplateTime = "XXXX/XX/XX XX:XX:XX";

// The time of sample `index`, or nothing when the run has no such sample
// (the label then keeps its text).
std::optional<QString> SampleTime(const SampleSequence& samples, std::int64_t index) {
    // The sign is tested before the cast to unsigned, so an index below zero, such as 5 - 1 - 7
    // after the run got shorter, ends here.
    if (index < 0 || static_cast<std::uint64_t>(index) >= samples.size()) {
        return std::nullopt;
    }
    return QString::fromStdString(FormatTime(samples[static_cast<std::size_t>(index)].GetTime(), kDateTimeFormat));
}

// What the three labels show, read in one locked step: the number of
// samples and the times of the oldest, the newest and the right-edge sample
// (whose index may depend on the number).
struct EdgeTimes {
    std::size_t count = 0;
    std::optional<QString> oldest;
    std::optional<QString> newest;
    std::optional<QString> rightEdge;
};

template <typename RightEdge>
EdgeTimes ReadEdgeTimes(const IRunView& doc, RightEdge rightEdgeIndex) {
    EdgeTimes times;
    doc.ReadSamples([&](const SampleSequence& samples) {
        times.count = samples.size();
        if (times.count != 0) {
            times.oldest = SampleTime(samples, static_cast<std::int64_t>(times.count) - 1);
            times.newest = SampleTime(samples, 0);
            times.rightEdge = SampleTime(samples, rightEdgeIndex(times.count));
        }
    });
    return times;
}

void SetIfPresent(QLabel* label, const std::optional<QString>& text) {
    if (text.has_value()) {
        label->setText(*text);
    }
}

int ClampToInt(std::size_t value) { return static_cast<int>(std::min<std::size_t>(value, INT_MAX)); }

}  // namespace

CXAxisDialog::CXAxisDialog(ToolWindowHost windowHost, QWidget* parent) : CToolWindow(std::move(windowHost), parent) {
    setWindowTitle(tr("X軸描画設定"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);

    auto* group = new QGroupBox(tr("X軸描画開始時刻の設定"), this);
    slider = new QSlider(Qt::Horizontal, group);
    slider->setObjectName(QStringLiteral("windowSlider"));
    slider->setTickPosition(QSlider::NoTicks);
    slider->setRange(0, 0);
    slider->setPageStep(5);
    slider->setSingleStep(1);
    oldestLabel = new QLabel(QString::fromLatin1(kTemplateTime), group);
    auto* caption = new QLabel(tr("X軸右端の時刻⇒"), group);
    rightEdgeLabel = new QLabel(QString::fromLatin1(kTemplateTime), group);
    rightEdgeLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    newestLabel = new QLabel(QString::fromLatin1(kTemplateTime), group);

    auto* labels = new QHBoxLayout;
    labels->addWidget(oldestLabel);
    labels->addStretch(1);
    labels->addWidget(caption);
    labels->addWidget(rightEdgeLabel);
    labels->addStretch(1);
    labels->addWidget(newestLabel);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(slider);
    groupLayout->addLayout(labels);

    closeButton = new QPushButton(tr("閉じる"), this);
    closeButton->setDefault(true);
    connect(closeButton, &QPushButton::clicked, this, &CXAxisDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    // The window grows with its labels: a caption or time that has become
    // wider (another language, another font) is never cut off.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // Every scroll the user makes (drag, arrow and page keys, clicks beside
    // the thumb); programmatic range and position changes do not trigger it.
    connect(slider, &QSlider::actionTriggered, this, [this] { StorePosition(); });
    connect(slider, &QSlider::sliderReleased, this, [this] { StorePosition(); });

    // The slider keeps the window's classic width; a minimum set on the
    // window or the group would hide the labels' own minimum from it.
    slider->setMinimumWidth(DialogUnits(fontMetrics()).X(310));
}

// N samples take positions 0 to N - 1, so 100 samples give 0..99; an empty run gives 0..0 because
// count - 1 would wrap around. setRange also pulls the current value into the new range, so a
// caller that needs the old maximum or value has to read it first.
void CXAxisDialog::SetSampleRange(std::size_t count) {
    const QSignalBlocker blocker(slider);
    slider->setRange(0, count == 0 ? 0 : ClampToInt(count - 1));
}

void CXAxisDialog::FullRefresh() {
    const IRunView* doc = Document();
    CGraphViewState* state = ViewState();
    if (doc == nullptr || state == nullptr) {
        return;
    }
    // The view holds its seconds while a live run grows; the slider stays
    // on them too.
    const EdgeTimes times = ReadEdgeTimes(*doc, [state](std::size_t n) {
        state->Follow(n);
        return state->GetWindowStart();
    });
    const std::int64_t windowStart = state->GetWindowStart();
    const std::size_t n = times.count;
    SetSampleRange(n);
    if (n == 0) {
        return;
    }
    SetIfPresent(oldestLabel, times.oldest);
    SetIfPresent(newestLabel, times.newest);
    SetIfPresent(rightEdgeLabel, times.rightEdge);
    const QSignalBlocker blocker(slider);
    slider->setValue(static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(n) - 1 - windowStart,
                                                               INT_MIN, INT_MAX)));
}

void CXAxisDialog::StorePosition() {
    const IRunView* doc = Document();
    CGraphViewState* state = ViewState();
    if (doc == nullptr || state == nullptr) {
        return;
    }
    // sliderPosition is already the new place; value follows after the
    // action signal.
    const int position = slider->sliderPosition();
    PostCommand(View(), kCmdRedraw, 0);
    const EdgeTimes times = ReadEdgeTimes(*doc, [position, state, this](std::size_t n) {
        state->SetWindowStart(slider->maximum() - position, n);
        return static_cast<std::int64_t>(n) - 1 - position;
    });
    if (times.count != 0) {
        SetIfPresent(rightEdgeLabel, times.rightEdge);
    }
}

void CXAxisDialog::accept() {
    const IRunView* doc = Document();
    CGraphViewState* state = ViewState();
    if (doc != nullptr && state != nullptr) {
        state->SetWindowStart(slider->maximum() - slider->value(), doc->CountSamples());
    }
    CToolWindow::accept();
}

// Activation takes the position from the document's window start, whereas a redraw keeps the
// slider's own distance.
void CXAxisDialog::OnActivated() { FullRefresh(); }

bool CXAxisDialog::OnCommand(int command, int) {
    if (command != kCmdRedraw) {
        return false;
    }
    FullRefresh();
    return true;
}

}  // namespace pelzwick
