#pragma once

#include <QFontMetrics>
#include <QString>

namespace pelzwick {

// Dialog units of a dialog's font: a horizontal unit is a quarter of the
// average character width, a vertical unit an eighth of the line height.
// Used for the minimum widths of fields so that the dialogs keep their
// proportions; the layouts grow wherever a caption needs more room.
class DialogUnits {
public:
    explicit DialogUnits(const QFontMetrics& metrics)
        : baseX(AverageWidth(metrics)), baseY(metrics.height()) {}

    int X(int units) const { return (units * baseX + 2) / 4; }
    int Y(int units) const { return (units * baseY + 4) / 8; }

private:
    static int AverageWidth(const QFontMetrics& metrics) {
        static const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        return (metrics.horizontalAdvance(sample) / 26 + 1) / 2;
    }

    int baseX;
    int baseY;
};

}  // namespace pelzwick
