#pragma once

#include <QString>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <vector>

class QFontMetrics;

namespace pelzwick {

// Shortens `text` from the end until it and "..." fit in `width` pixels less
// `reserve`; keeps at least one character. Text that fits comes back as it
// is. The result, dots included, is at most 259 characters.
QString FitTextWithEllipsis(const QFontMetrics& metrics, const QString& text, int width,
                            int reserve);

// A report list whose rows the program paints: a small image from the list's
// own image set, then the label. A selected row shows as selected only while
// the list has the keyboard focus.
class CListViewEx : public QTreeWidget {
    Q_OBJECT

public:
    // Item data role holding a row's image index (int) into the image set.
    static constexpr int kImageRole = Qt::UserRole + 1;

    explicit CListViewEx(QWidget* parent = nullptr);

    // The small-image set; every image has the same size.
    void SetSmallImages(const std::vector<QPixmap>* images) { smallImages = images; }
    const std::vector<QPixmap>* GetSmallImages() const { return smallImages; }

    // The list width at which a row with `text` (and an image, when the list
    // has images) is painted whole, without "...".
    int WidthForRow(const QString& text) const;
    // The list width at which the column heading `text` shows whole.
    int WidthForHeading(const QString& text) const;

private:
    const std::vector<QPixmap>* smallImages = nullptr;
};

// Paints one row of a CListViewEx.
class CListViewExDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CListViewExDelegate(CListViewEx* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CListViewEx* list;
};

}  // namespace pelzwick
