/*
 * Builds an IPv4 entry from four line edits that share one validator and one event filter. The
 * validator checks what is typed, a third digit moves the focus on through textEdited, and
 * navigation keys are caught in eventFilter before the line edit sees them. A field's index in
 * `fields` is its place in the address, and the movement between fields rests on that order. An
 * empty field is read back as absent, not as 0.
 */
#include "ui/widgets/ipv4_address_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace pelzwick {

namespace {

// One field: up to three digits with a value of at most 255.
class OctetValidator final : public QValidator {
public:
    using QValidator::QValidator;

    // Intermediate is not needed: whatever leads up to a valid number, such as 2 and 25 on the way
    // to 255, is itself acceptable. 256 is refused at its third digit, while leading zeros as in
    // 007 pass.
    State validate(QString& input, int& /*pos*/) const override {
        if (input.isEmpty()) {
            return Acceptable;
        }
        if (input.size() > 3) {
            return Invalid;
        }
        int value = 0;
        for (QChar c : input) {
            // Compares with ASCII digits because QChar::isDigit would also let in the digits of
            // other scripts.
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return Invalid;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        return value <= 255 ? Acceptable : Invalid;
    }
};

}  // namespace

CIpv4AddressEdit::CIpv4AddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    auto* validator = new OctetValidator(this);
    const int fieldWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000"));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Base);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(validator);
        field->setMinimumWidth(fieldWidth);
        // The frame, not the fields' own hints, decides the width.
        field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        field->setObjectName(QStringLiteral("field%1").arg(i));
        // The control is a single tab stop; a click still reaches any field.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        field->installEventFilter(this);
        // textEdited fires for the user's edits but not for setText, so SetFields does not move
        // the focus. A shorter number such as 10 stays in its field until '.' or Space.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3 && i + 1 < fields.size()) {
                MoveTo(static_cast<int>(i) + 1, true);
            }
        });
        fields[i] = field;
        layout->addWidget(field, 1);
    }
    setFocusProxy(fields[0]);
}

Ipv4Fields CIpv4AddressEdit::GetFields() const {
    Ipv4Fields result;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        bool ok = false;
        const int value = fields[i]->text().toInt(&ok);
        // toInt fails on empty text, which leaves the entry unset. The range is tested again
        // because setText, reachable through Field(), bypasses the validator.
        if (ok && value >= 0 && value <= 255) {
            result[i] = static_cast<std::uint8_t>(value);
        }
    }
    return result;
}

int CIpv4AddressEdit::FilledFieldCount() const {
    int count = 0;
    for (const auto& field : GetFields()) {
        count += field.has_value() ? 1 : 0;
    }
    return count;
}

void CIpv4AddressEdit::SetFields(const Ipv4Fields& values) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i]->setText(values[i] ? QString::number(*values[i]) : QString());
    }
}

void CIpv4AddressEdit::Clear() { SetFields(Ipv4Fields{}); }

int CIpv4AddressEdit::IndexOf(const QObject* field) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == field) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The index must be 0 to 3; callers check it. Selecting the text lets the next digit replace the
// old number, while the cursor at the end lets Backspace go on deleting.
void CIpv4AddressEdit::MoveTo(int index, bool selectAll) {
    QLineEdit* field = fields[static_cast<std::size_t>(index)];
    field->setFocus(Qt::OtherFocusReason);
    if (selectAll) {
        field->selectAll();
    } else {
        field->end(false);
    }
}

// Walks the focus chain, which is a ring, from the first field until it comes round again. The
// control's own fields are skipped, so the result is the same whichever field has the focus; null
// means there is no other tab stop.
QWidget* CIpv4AddressEdit::NextTabStop(bool forward) const {
    QWidget* start = fields[0];
    for (QWidget* w = forward ? start->nextInFocusChain() : start->previousInFocusChain(); w != start;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (IndexOf(w) >= 0 || w == this) {
            continue;
        }
        // A widget with a focus proxy is passed over, as its proxy can be met in the chain itself.
        // Another address control is thus entered at its first field, the one whose policy accepts
        // Tab.
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() && w->isVisibleTo(window()) &&
            w->window() == window() && w->focusProxy() == nullptr) {
            return w;
        }
    }
    return nullptr;
}

bool CIpv4AddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0 || event->type() != QEvent::KeyPress) {
        return QFrame::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const QLineEdit* field = fields[static_cast<std::size_t>(index)];
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        // Tab leaves the control from whichever field has the focus.
        if (QWidget* next = NextTabStop(key->key() == Qt::Key_Tab)) {
            next->setFocus(key->key() == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        return QFrame::eventFilter(watched, event);
    }
    // Both keys are consumed even in an empty or the last field, where they move nothing.
    if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space)) {
        if (index + 1 < static_cast<int>(fields.size()) && !field->text().isEmpty()) {
            MoveTo(index + 1, true);
        }
        return true;
    }
    // This press deletes nothing; it puts the cursor behind the previous number, ready for the
    // next Backspace.
    if (key->key() == Qt::Key_Backspace && field->text().isEmpty() && index > 0) {
        MoveTo(index - 1, false);
        return true;
    }
    if (key->key() == Qt::Key_Right && field->cursorPosition() == field->text().size() &&
        index + 1 < static_cast<int>(fields.size())) {
        MoveTo(index + 1, false);
        // MoveTo leaves the cursor at the end, but coming from the left it belongs before the
        // first digit.
        fields[static_cast<std::size_t>(index) + 1]->home(false);
        return true;
    }
    if (key->key() == Qt::Key_Left && field->cursorPosition() == 0 && index > 0) {
        MoveTo(index - 1, false);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace pelzwick
