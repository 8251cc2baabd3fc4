/*
 * Paints a flat list row by row: background, image, label cut to the room it has, then the focus
 * frame. CListViewEx holds a borrowed pointer to the image set, which must outlive its use, and
 * the delegate reads it at each paint. WidthForRow and paint use the same gaps and reserve, so a
 * row of that width shows its label whole; a change to one has to be made in the other.
 */
#include "ui/widgets/list_view_ex.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace pelzwick {

namespace {

constexpr qsizetype kMaxText = 259;
constexpr int kImageLeft = 2;   // gap between the row's left edge and its image
constexpr int kLabelGap = 4;    // gap between the image and the label
constexpr int kTextMargin = 2;  // the label is narrowed by this on each side
// Equals the two text margins together, so a label that passes the fit test also fits between
// them.
constexpr int kFitReserve = 4;

}  // namespace

QString FitTextWithEllipsis(const QFontMetrics& metrics, const QString& text, int width,
                            int reserve) {
    if (text.isEmpty() || metrics.horizontalAdvance(text) + reserve <= width) {
        return text;
    }
    const QString dots = QStringLiteral("...");
    const int dotsWidth = metrics.horizontalAdvance(dots);
    // Cut to 256 characters first, so that the dots bring the result to 259 at most and the loop
    // has a bounded start.
    QString work = text.left(kMaxText - dots.size());
    // With a width of 100, a reserve of 4 and dots 9 pixels wide, characters go until the text
    // takes 87 pixels or less. A single character stays even if it is too wide.
    while (work.size() > 1 && metrics.horizontalAdvance(work) + reserve + dotsWidth > width) {
        work.chop(1);
    }
    return work + dots;
}

CListViewEx::CListViewEx(QWidget* parent) : QTreeWidget(parent) {
    // Always a flat report list with fixed-height rows painted by us.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view use one row's height for the others, which holds because sizeHint ignores the
    // index.
    setUniformRowHeights(true);
    // The delegate draws the focus frame itself.
    setAllColumnsShowFocus(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    // The view does not take ownership of a delegate; the parent passed here deletes it.
    setItemDelegate(new CListViewExDelegate(this));
}

// A 48-pixel image, a 60-pixel text and a frame of 1 give 54 + 64 + 2 = 120.
int CListViewEx::WidthForRow(const QString& text) const {
    const int imageWidth = smallImages != nullptr && !smallImages->empty() ? smallImages->front().width() : 0;
    const int label = fontMetrics().horizontalAdvance(text) + kFitReserve;
    const int imagePart = imageWidth > 0 ? kImageLeft + imageWidth + kLabelGap : 0;
    return imagePart + label + 2 * frameWidth();
}

int CListViewEx::WidthForHeading(const QString& text) const {
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    return header()->fontMetrics().horizontalAdvance(text) + 4 * margin + 2 * frameWidth();
}

CListViewExDelegate::CListViewExDelegate(CListViewEx* owner)
    : QStyledItemDelegate(owner), list(owner) {}

QSize CListViewExDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& /*index*/) const {
    int imageWidth = 0;
    int imageHeight = 0;
    if (const auto* images = list->GetSmallImages(); images != nullptr && !images->empty()) {
        imageWidth = images->front().width();
        imageHeight = images->front().height();
    }
    const int height = std::max(imageHeight, option.fontMetrics.height()) + 2;
    // The label is left out of the width, so long text does not ask for a wider column. In height,
    // a 16-pixel image with a 14-pixel font gives 18.
    return {kImageLeft + imageWidth + kLabelGap + 2 * kTextMargin, height};
}

void CListViewExDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const bool listHasFocus = list->hasFocus();
    const QString text = index.data(Qt::DisplayRole).toString().left(kMaxText);
    const QVariant imageData = index.data(CListViewEx::kImageRole);
    const bool selected = (option.state & QStyle::State_Selected) && listHasFocus;
    const QPalette& palette = list->palette();

    const QRect bounds = option.rect;
    const std::vector<QPixmap>* images = list->GetSmallImages();
    const bool hasImages = images != nullptr && !images->empty();
    const QSize imageSize = hasImages ? images->front().size() : QSize(0, 0);
    const QRect iconRect(bounds.left() + kImageLeft, bounds.top(), imageSize.width(),
                         bounds.height());
    // right() is the last pixel inside the rectangle, hence the + 1: a 48-pixel image in a row
    // starting at 0 ends at 49 and the label starts at 54. The indent depends on the list having
    // images, so a row without one still lines up.
    const int labelLeft = hasImages ? iconRect.right() + 1 + kLabelGap : bounds.left();
    const QRect labelRect(QPoint(labelLeft, bounds.top()), bounds.bottomRight());
    // The row area excludes the image.
    const QRect rowArea = labelRect;

    // The view paints its rows with the same painter, so the font, pen and brush set below must
    // not carry over.
    painter->save();
    painter->fillRect(
        rowArea, selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base));

    if (hasImages && bounds.width() > 1 && imageData.isValid()) {
        const int imageIndex = imageData.toInt();
        if (imageIndex >= 0 && static_cast<std::size_t>(imageIndex) < images->size()) {
            // Works on a copy; QPixmap detaches when painted on, so the blend leaves the shared
            // image set as it was.
            QPixmap image = (*images)[static_cast<std::size_t>(imageIndex)];
            if (selected) {
                // Blend the swatch half and half with the highlight colour.
                QPainter blend(&image);
                blend.setCompositionMode(QPainter::CompositionMode_SourceAtop);
                QColor highlight = palette.color(QPalette::Highlight);
                highlight.setAlphaF(0.5);
                blend.fillRect(image.rect(), highlight);
            }
            painter->drawPixmap(iconRect.topLeft(), image);
        }
    }

    const QFontMetrics metrics(option.font);
    const QString shown = FitTextWithEllipsis(metrics, text, labelRect.width(), kFitReserve);
    painter->setFont(option.font);
    painter->setPen(selected ? palette.color(QPalette::HighlightedText)
                             : palette.color(QPalette::Text));
    painter->drawText(labelRect.adjusted(kTextMargin, 0, -kTextMargin, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                      shown);

    if ((option.state & QStyle::State_HasFocus) && listHasFocus) {
        // The dotted frame of a focused row, drawn in the row's text colour.
        painter->setPen(QPen(
            selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text), 1,
            Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        // drawRect with a one-pixel pen reaches one pixel past the given width and height, so both
        // are reduced to stay inside the row.
        painter->drawRect(rowArea.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

}  // namespace pelzwick
