/*
 * A modal editor for the vertical scale: either automatic, or a fixed minimum and maximum typed by
 * the user. Values travel through the public fields: the caller fills them before the dialog is
 * shown, the first showEvent copies them into the widgets, and accept writes them back. Typed keys
 * are filtered on the way in, but the text as a whole is judged only in accept, which keeps the
 * dialog open when the range is refused.
 */
#include "ui/dialogs/y_axis_dialog.h"

#include "ui/widgets/message_box.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "graph/y_axis_range.h"
#include "ui/widgets/dialog_frame.h"
#include "ui/widgets/refusal_box.h"
#include "ui/widgets/dialog_units.h"

namespace pelzwick {

CYAxisDialog::CYAxisDialog(QWidget* parent) : QDialog(parent) {
    UseDialogFrame(this);
    setWindowTitle(tr("Y軸設定"));
    auto* group = new QGroupBox(tr("Y軸 最大値・最小値の設定"), this);
    autoBox = new QCheckBox(tr("自動計算"), group);
    autoBox->setObjectName(QStringLiteral("autoScale"));
    minEdit = new QLineEdit(group);
    minEdit->setObjectName(QStringLiteral("minimum"));
    maxEdit = new QLineEdit(group);
    maxEdit->setObjectName(QStringLiteral("maximum"));
    for (QLineEdit* edit : {minEdit, maxEdit}) {
        edit->installEventFilter(this);
    }
    auto* grid = new QGridLayout(group);
    grid->addWidget(autoBox, 0, 0, 1, 2);
    minLabel = new QLabel(group);
    maxLabel = new QLabel(group);
    // Needs both labels to exist already; a caller may replace this default unit before showing
    // the dialog.
    SetUnit(QStringLiteral("bps"));
    grid->addWidget(minLabel, 1, 0);
    grid->addWidget(minEdit, 1, 1);
    grid->addWidget(maxLabel, 2, 0);
    grid->addWidget(maxEdit, 2, 1);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("キャンセル"), this);
    connect(ok, &QPushButton::clicked, this, &CYAxisDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CYAxisDialog::reject);
    // The clicked signal comes from the user's action only, not from setChecked, so showEvent has
    // to apply the rule itself.
    connect(autoBox, &QCheckBox::clicked, this, [this] { ApplyReadOnlyRule(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    setTabOrder(minEdit, maxEdit);
    setTabOrder(maxEdit, ok);
    setTabOrder(ok, cancel);
    setTabOrder(cancel, autoBox);
    setMinimumWidth(DialogUnits(fontMetrics()).X(147));

    // Kept as a replaceable function so that accept can report a refusal without entering a nested
    // event loop.
    showInputError = [this](const QString& text, const QString& title) {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
        box.exec();
    };
}

void CYAxisDialog::SetUnit(const QString& unit) {
    minLabel->setText(tr("最小値[%1]").arg(unit));
    maxLabel->setText(tr("最大値[%1]").arg(unit));
}

namespace {

// Whole numbers as they are, a fraction to six places without trailing zeros.
QString FormatLimit(double value) {
    // The six decimals guarantee a point, which stops the loop before it reaches zeros of the
    // whole part: 100 becomes "100.000000", then "100.", then "100", while 2.5 ends as "2.5".
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(u'0')) {
        text.chop(1);
    }
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}

}  // namespace

void CYAxisDialog::showEvent(QShowEvent* event) {
    if (!initialised) {
        // The caller's values are in place only now, just before the
        // dialog appears.
        initialised = true;
        autoBox->setChecked(autoScale != 0);
        // With automatic scaling the edits stay empty, so the stored limits are not shown as if
        // they were in force.
        if (autoScale == 0) {
            maxEdit->setText(FormatLimit(maximum));
            minEdit->setText(FormatLimit(minimum));
        }
        ApplyReadOnlyRule();
        minEdit->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void CYAxisDialog::ApplyReadOnlyRule() {
    const bool readOnly = autoBox->isChecked();
    maxEdit->setReadOnly(readOnly);
    minEdit->setReadOnly(readOnly);
}

bool CYAxisDialog::eventFilter(QObject* watched, QEvent* event) {
    // Digits and the decimal point only from the keyboard; pasted text is taken as it is and read
    // by the validation.
    if ((watched == minEdit || watched == maxEdit) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Keys without text, such as the arrows, and Ctrl combinations pass through. Backspace
        // does too, since its character is not printable.
        if (!text.isEmpty() && !(key->modifiers() & Qt::ControlModifier)) {
            for (const QChar c : text) {
                if (c.isPrint() && !(c >= u'0' && c <= u'9') && c != u'.') {
                    // Returning true swallows the key before the edit sees it; this also stops a
                    // minus sign, a space or an exponent letter.
                    return true;
                }
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CYAxisDialog::accept() {
    if (autoBox->isChecked()) {
        autoScale = 1;
        // Whatever the edits hold is ignored here and the limits return to the header's defaults,
        // 0 and 1.
        minimum = 0;
        maximum = 1;
        QDialog::accept();
        return;
    }
    autoScale = 0;
    const YAxisRangeCheck check =
        ValidateYAxisRange(minEdit->text().toStdString(), maxEdit->text().toStdString());
    if (!check.ok) {
        // The refusal is dereferenced only on this failed branch.
        const RefusalBox box = DescribeRefusal(*check.refusal);
        showInputError(box.text, box.title);
        return;
    }
    maximum = check.maximum;
    minimum = check.minimum;
    QDialog::accept();
}

}  // namespace pelzwick
