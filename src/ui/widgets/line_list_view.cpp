/*
 * Shows the legend of the current graph mode as a one-column list with a small picture per row. A
 * static table gives the heading, rows and first swatch for a mode, and SetMode rebuilds the list
 * from it. OnInitialUpdate builds the swatches and hands them to the base list before the first
 * legend appears; later changes arrive as command events. Rows carry just an index into
 * swatchImages, which this object owns and the base list points to.
 */
#include "ui/widgets/line_list_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QStringList>

#include <algorithm>

#include "graph/graph_renderer.h"
#include "store/document.h"
#include "ui/shell/commands.h"

namespace pelzwick {

namespace {

struct LegendMode {
    const char* heading;
    std::vector<const char*> rows;  // row i is drawn with swatch firstSwatch + i
    int firstSwatch = 0;
};

// The swatches: the four series pens, then the RTP Jitter graph's two colours.
constexpr int kJitterSwatch = 4;

// The position in the table is the mode number, 0 to 3. The strings are only marked for
// translation here and go through tr when used.
const std::vector<LegendMode>& LegendModes() {
    static const std::vector<LegendMode> modes{
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "Total Traffic"),
         {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "Total Traffic")}},
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "チェックサム エラー数"),
         {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "IPヘッダ"),
          QT_TRANSLATE_NOOP("pelzwick::CLineListView", "ICMP"), QT_TRANSLATE_NOOP("pelzwick::CLineListView", "UDP"),
          QT_TRANSLATE_NOOP("pelzwick::CLineListView", "TCP")}},
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "RTP パケットロス"),
         {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "パケットロス数"),
          QT_TRANSLATE_NOOP("pelzwick::CLineListView", "重複パケット数"),
          QT_TRANSLATE_NOOP("pelzwick::CLineListView", "パケット入替わり数")}},
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "RTP ジッター [ms]"),
         {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "ジッター"), QT_TRANSLATE_NOOP("pelzwick::CLineListView", "最大間隔")},
         kJitterSwatch},
    };
    return modes;
}

}  // namespace

CLineListView::CLineListView(CPelzwickDoc& document, QWidget* parent)
    : CListViewEx(parent), doc(document) {
    setColumnCount(0);
}

void CLineListView::BuildSwatches() {
    // Pens and background colour are read on the first call; later changes to them do not reach
    // the finished images.
    if (!swatchImages.empty()) {
        return;
    }
    const QColor window = palette().color(QPalette::Base);
    std::vector<Rgb> colours(doc.GetSeriesPens().begin(), doc.GetSeriesPens().end());
    // The jitter colours must follow the series pens directly: with four pens they become images 4
    // and 5, where kJitterSwatch expects them.
    colours.insert(colours.end(), kJitterSeriesColours.begin(), kJitterSeriesColours.end());
    for (const Rgb& pen : colours) {
        QPixmap swatch(kSwatchWidth, kSwatchHeight);
        swatch.fill(window);
        QPainter painter(&swatch);
        painter.setPen(QPen(QColor(pen.r, pen.g, pen.b), 1));
        // The box's outline and a line through its middle in the series colour.
        painter.drawRect(0, 0, kSwatchWidth - 1, kSwatchHeight - 1);
        painter.drawLine(0, kSwatchHeight / 2, kSwatchWidth, kSwatchHeight / 2);
        painter.end();
        swatchImages.push_back(swatch);
    }
}

void CLineListView::OnInitialUpdate() {
    BuildSwatches();
    SetSmallImages(&swatchImages);
    SetMode(0);
}

void CLineListView::SetMode(std::int32_t mode) {
    clear();
    // Emptied before the mode is checked, so an unknown mode leaves a blank list rather than the
    // previous legend.
    setColumnCount(0);
    const auto& modes = LegendModes();
    if (mode < 0 || static_cast<std::size_t>(mode) >= modes.size()) {
        return;
    }
    const LegendMode& legend = modes[static_cast<std::size_t>(mode)];
    setColumnCount(1);
    setHeaderLabels({tr(legend.heading)});
    headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    int image = legend.firstSwatch;
    for (const char* row : legend.rows) {
        auto* item = new QTreeWidgetItem(this, QStringList{tr(row)});
        // The full text stays readable here when the painted label is cut with dots.
        item->setToolTip(0, tr(row));
        // Rows count up from the mode's first swatch, so the two jitter rows get 4 and 5.
        item->setData(0, kImageRole, image++);
    }
}

// Measures the whole table, not just the mode on show, so the width holds across mode changes.
// WidthForRow adds room for an image only once the images are set.
int CLineListView::GetFittingWidth() const {
    int width = 0;
    for (const LegendMode& legend : LegendModes()) {
        width = std::max(width, WidthForHeading(tr(legend.heading)));
        for (const char* row : legend.rows) {
            width = std::max(width, WidthForRow(tr(row)));
        }
    }
    return width;
}

bool CLineListView::event(QEvent* e) {
    if (const CommandEvent* command = AsCommand(e)) {
        if (command->Command() == kCmdModeChange) {
            SetMode(command->Param());
            return true;
        }
        return false;
    }
    return CListViewEx::event(e);
}

}  // namespace pelzwick
