#pragma once

#include <QPixmap>
#include <cstdint>
#include <vector>

#include "store/colour.h"
#include "ui/widgets/list_view_ex.h"

namespace pelzwick {

class CPelzwickDoc;

// The series legend beside the graph: one row per series of the current
// graph mode, each with a swatch in the series' pen colour.
class CLineListView : public CListViewEx {
    Q_OBJECT

public:
    static constexpr int kSwatchWidth = 48;
    static constexpr int kSwatchHeight = 16;

    CLineListView(CPelzwickDoc& doc, QWidget* parent = nullptr);

    // Builds the swatches once, then shows the mode 0 legend.
    void OnInitialUpdate();
    // Heading and rows of `mode`; a value that is no graph mode leaves the
    // list without column and rows.
    void SetMode(std::int32_t mode);

    const std::vector<QPixmap>& GetSwatchImages() const { return swatchImages; }

    // The width at which the heading and every row of every mode show whole
    // (swatches built), so that no mode's labels are cut.
    int GetFittingWidth() const;

protected:
    bool event(QEvent* event) override;

private:
    void BuildSwatches();

    CPelzwickDoc& doc;
    std::vector<QPixmap> swatchImages;
    std::vector<Rgb> swatchColours;  // of swatchImages
};

}  // namespace pelzwick
