/*
 * Fills a one-column legend with the series of one graph mode and ties each row to a colour swatch
 * by index. OnInitialUpdate draws the swatches, lends the vector to the base class by pointer and
 * selects kModeTraffic; later mode changes arrive as command events and rebuild the rows through
 * SetMode. The two swatch vectors grow in step, so one index is valid for both.
 */
#include "ui/widgets/line_list_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QStringList>

#include <algorithm>

#include "store/sample_series.h"
#include "store/document.h"
#include "ui/shell/commands.h"

namespace pelzwick {

CLineListView::CLineListView(CPelzwickDoc& document, QWidget* parent)
    : CListViewEx(parent), doc(document) {
    setColumnCount(0);
}

void CLineListView::BuildSwatches() {
    if (!swatchImages.empty()) {
        return;
    }
    const QColor window = palette().color(QPalette::Base);
    // One swatch per colour of a drawn series, in the order of the table.
    for (const SampleSeries& series : SampleSeriesTable()) {
        const Rgb pen = series.Colour(doc.GetSeriesPens());
        // Series that share a pen share one swatch: pens A, B, A give two images, at index 0 and
        // 1.
        if (series.mode == kModeNone || std::find(swatchColours.begin(), swatchColours.end(), pen) != swatchColours.end()) {
            continue;
        }
        swatchColours.push_back(pen);
        QPixmap swatch(kSwatchWidth, kSwatchHeight);
        swatch.fill(window);
        QPainter painter(&swatch);
        painter.setPen(QPen(QColor(pen.r, pen.g, pen.b), 1));
        // The box's outline and a line through its middle in the series colour.
        painter.drawRect(0, 0, kSwatchWidth - 1, kSwatchHeight - 1);
        painter.drawLine(0, kSwatchHeight / 2, kSwatchWidth, kSwatchHeight / 2);
        // Painting ends before the pixmap is copied into the vector, since a pixmap should not be
        // shared while a painter is active on it.
        painter.end();
        swatchImages.push_back(swatch);
    }
}

void CLineListView::OnInitialUpdate() {
    BuildSwatches();
    SetSmallImages(&swatchImages);
    SetMode(kModeTraffic);
}

void CLineListView::SetMode(std::int32_t mode) {
    clear();
    setColumnCount(0);
    if (!IsGraphMode(mode)) {
        return;
    }
    setColumnCount(1);
    // The mode number is used directly as an index into GraphModes(), so the IsGraphMode check has
    // to come first.
    setHeaderLabels({tr(GraphModes()[static_cast<std::size_t>(mode)].heading)});
    headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    for (const SampleSeries* series : SeriesOfMode(mode)) {
        auto* item = new QTreeWidgetItem(this, QStringList{tr(series->legendRow)});
        item->setToolTip(0, tr(series->legendRow));
        const auto swatch = std::find(swatchColours.begin(), swatchColours.end(), series->Colour(doc.GetSeriesPens()));
        // The distance from the start of swatchColours is the image index: a match on the third
        // colour stores 2.
        item->setData(0, kImageRole, static_cast<int>(swatch - swatchColours.begin()));
    }
}

int CLineListView::GetFittingWidth() const {
    int width = 0;
    for (const GraphModeInfo& mode : GraphModes()) {
        width = std::max(width, WidthForHeading(tr(mode.heading)));
        for (const SampleSeries* series : SeriesOfMode(mode.id)) {
            width = std::max(width, WidthForRow(tr(series->legendRow)));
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
        // Other commands are reported as unhandled and do not reach the base class; events that
        // carry no command do.
        return false;
    }
    return CListViewEx::event(e);
}

}  // namespace pelzwick
