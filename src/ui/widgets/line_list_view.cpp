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

struct LegendRow {
    const char* text;
    int swatch;
};

struct LegendMode {
    const char* heading;
    std::vector<LegendRow> rows;
};

// The swatches: the four series pens, then the RTP Jitter graph's two
// colours, then the traffic graph's drop mark.
constexpr int kJitterSwatch = 4;
constexpr int kDropMarkSwatch = 6;

const std::vector<LegendMode>& LegendModes() {
    static const std::vector<LegendMode> modes{
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "Total Traffic"),
         {{QT_TRANSLATE_NOOP("pelzwick::CLineListView", "Total Traffic"), 0},
          {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "ドロップした秒"), kDropMarkSwatch}}},
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "チェックサム エラー数"),
         {{QT_TRANSLATE_NOOP("pelzwick::CLineListView", "IPヘッダ"), 0},
          {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "ICMP"), 1},
          {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "UDP"), 2},
          {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "TCP"), 3}}},
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "RTP パケットロス"),
         {{QT_TRANSLATE_NOOP("pelzwick::CLineListView", "パケットロス数"), 0},
          {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "重複パケット数"), 1},
          {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "パケット入替わり数"), 2}}},
        {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "RTP ジッター [ms]"),
         {{QT_TRANSLATE_NOOP("pelzwick::CLineListView", "ジッター"), kJitterSwatch},
          {QT_TRANSLATE_NOOP("pelzwick::CLineListView", "最大間隔"), kJitterSwatch + 1}}},
    };
    return modes;
}

}  // namespace

CLineListView::CLineListView(CPelzwickDoc& document, QWidget* parent)
    : CListViewEx(parent), doc(document) {
    setColumnCount(0);
}

void CLineListView::BuildSwatches() {
    if (!swatchImages.empty()) {
        return;
    }
    const QColor window = palette().color(QPalette::Base);
    std::vector<Rgb> colours(doc.GetSeriesPens().begin(), doc.GetSeriesPens().end());
    colours.insert(colours.end(), kJitterSeriesColours.begin(), kJitterSeriesColours.end());
    colours.push_back(kDropMarkColour);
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
    setColumnCount(0);
    const auto& modes = LegendModes();
    if (mode < 0 || static_cast<std::size_t>(mode) >= modes.size()) {
        return;
    }
    const LegendMode& legend = modes[static_cast<std::size_t>(mode)];
    setColumnCount(1);
    setHeaderLabels({tr(legend.heading)});
    headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    for (const LegendRow& row : legend.rows) {
        auto* item = new QTreeWidgetItem(this, QStringList{tr(row.text)});
        item->setToolTip(0, tr(row.text));
        item->setData(0, kImageRole, row.swatch);
    }
}

int CLineListView::GetFittingWidth() const {
    int width = 0;
    for (const LegendMode& legend : LegendModes()) {
        width = std::max(width, WidthForHeading(tr(legend.heading)));
        for (const LegendRow& row : legend.rows) {
            width = std::max(width, WidthForRow(tr(row.text)));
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
