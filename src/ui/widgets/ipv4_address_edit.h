#pragma once

#include <QFrame>
#include <array>

#include "store/stream_endpoint.h"

class QLineEdit;

namespace pelzwick {

// An IPv4 address field: four number fields of 0-255 in one frame. A field
// left empty is "not filled in". The control is one tab stop; '.' or a third
// digit moves on to the next field, Backspace in an empty field moves back.
class CIpv4AddressEdit : public QFrame {
    Q_OBJECT

public:
    explicit CIpv4AddressEdit(QWidget* parent = nullptr);

    // The fields in order, std::nullopt where a field is empty.
    Ipv4Fields GetFields() const;
    // How many of the four fields are filled in.
    int FilledFieldCount() const;
    void SetFields(const Ipv4Fields& fields);
    void Clear();

    QLineEdit* Field(int index) const { return fields[static_cast<std::size_t>(index)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MoveTo(int index, bool selectAll);
    int IndexOf(const QObject* field) const;
    QWidget* NextTabStop(bool forward) const;

    std::array<QLineEdit*, 4> fields{};
};

}  // namespace pelzwick
