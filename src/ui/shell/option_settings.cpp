/*
 * Keeps the choices made in the capture start and file load dialogs in QSettings and puts them
 * back into the dialogs' widgets. Each dialog has a save and a restore function that open its own
 * settings group, handle the fields particular to it and pass the stream selector to a shared pair
 * of helpers. Those helpers write and read relative to the group that is open, so the caller must
 * begin it first and end it afterwards. Saving and restoring are tied together only by the key
 * names and the stored words, so a change to one side needs the same change in the other.
 */
#include "ui/shell/option_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QStringList>

#include "ui/dialogs/capture_start_dialog.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/dialogs/stream_selector.h"
#include "ui/widgets/ipv4_address_edit.h"

namespace pelzwick {

namespace {

// The group name is part of each stored key, as in "Capture Options/Filter", so the two dialogs
// can use the same key names. Renaming a group leaves the values saved under the old name unread.
const char* const kCaptureGroup = "Capture Options";
const char* const kFileLoadGroup = "File Load Options";

// Puts the side before the name: Source with "Port" gives "SourcePort".
QString SideKey(StreamSide side, const char* name) {
    return QStringLiteral("%1%2").arg(side == StreamSide::Source ? QStringLiteral("Source") : QStringLiteral("Destination"),
                                       QLatin1String(name));
}

// "a.b.c.d" with an empty part for a field not filled in.
QString Ipv4Text(const Ipv4Fields& fields) {
    QStringList parts;
    for (const auto& field : fields) {
        parts << (field ? QString::number(*field) : QString());
    }
    // Unset fields still get their dot, so 10, unset, 0, 1 becomes "10..0.1" and each number keeps
    // its position when read back.
    return parts.join(QLatin1Char('.'));
}

// Reverses Ipv4Text. A part that is empty, not a number or out of range leaves its field unset:
// "10..300.1" fills only the first and last.
Ipv4Fields Ipv4FieldsOf(const QString& text) {
    Ipv4Fields fields{};
    const QStringList parts = text.split(QLatin1Char('.'));
    // Parts beyond the fourth are ignored, which keeps the index inside the fields.
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        // The range is checked before narrowing to eight bits; otherwise 300 would be stored as
        // 44.
        if (ok && value >= 0 && value <= 255) {
            fields[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
        }
    }
    return fields;
}

void SaveSelector(QSettings& settings, const CStreamSelector& selector) {
    settings.setValue(QStringLiteral("CheckChecksum"), selector.ChecksumBox()->isChecked());
    settings.setValue(QStringLiteral("CheckRtp"), selector.RtpBox()->isChecked());
    settings.setValue(QStringLiteral("Side"),
                      selector.GetSide() == StreamSide::Source ? QStringLiteral("source") : QStringLiteral("destination"));
    // Both sides are written with both address forms, whichever are selected, so text typed for
    // the others is kept too.
    for (const StreamSide side : {StreamSide::Source, StreamSide::Destination}) {
        settings.setValue(SideKey(side, "Kind"),
                          selector.GetKind(side) == AddressKind::IPv4 ? QStringLiteral("ipv4") : QStringLiteral("ipv6"));
        settings.setValue(SideKey(side, "Ipv4"), Ipv4Text(selector.Ipv4Edit(side)->GetFields()));
        settings.setValue(SideKey(side, "Ipv6"), selector.Ipv6Edit(side)->text());
        settings.setValue(SideKey(side, "Port"), selector.PortEdit(side)->text());
    }
    settings.setValue(QStringLiteral("ClockRate"), selector.ClockRateEdit()->text());
    // Stores the value the item carries, not its position, so the choice is still found if the
    // list is reordered.
    settings.setValue(QStringLiteral("PeakSlot"), selector.PeakSlotBox()->currentData());
}

void RestoreSelector(QSettings& settings, CStreamSelector& selector) {
    // SaveSelector writes this key on each save, so its presence stands for the whole set.
    if (!settings.contains(QStringLiteral("CheckRtp"))) {
        return;  // never saved: the dialog's own opening state
    }
    for (const StreamSide side : {StreamSide::Source, StreamSide::Destination}) {
        // A missing or unknown word counts as IPv4.
        const AddressKind kind = settings.value(SideKey(side, "Kind")).toString() == QLatin1String("ipv6")
                                     ? AddressKind::IPv6
                                     : AddressKind::IPv4;
        selector.KindRadio(side, kind)->setChecked(true);
        selector.Ipv4Edit(side)->SetFields(Ipv4FieldsOf(settings.value(SideKey(side, "Ipv4")).toString()));
        selector.Ipv6Edit(side)->setText(settings.value(SideKey(side, "Ipv6")).toString());
        selector.PortEdit(side)->setText(settings.value(SideKey(side, "Port")).toString());
    }
    const StreamSide side = settings.value(QStringLiteral("Side")).toString() == QLatin1String("destination")
                                ? StreamSide::Destination
                                : StreamSide::Source;
    selector.SideRadio(side)->setChecked(true);
    // An empty rate leaves the dialog's own, whereas empty addresses and ports are set as they
    // are.
    if (const QString rate = settings.value(QStringLiteral("ClockRate")).toString(); !rate.isEmpty()) {
        selector.ClockRateEdit()->setText(rate);
    }
    // A slot that is not one of the choices (edited by hand) keeps the default.
    if (const int slot = selector.PeakSlotBox()->findData(settings.value(QStringLiteral("PeakSlot")).toInt());
        slot >= 0) {
        // findData gives -1 for no match, and passing that on would clear the selection.
        selector.PeakSlotBox()->setCurrentIndex(slot);
    }
    // The check boxes last: they enable the controls of the chosen side.
    selector.ChecksumBox()->setChecked(settings.value(QStringLiteral("CheckChecksum")).toBool());
    selector.RtpBox()->setChecked(settings.value(QStringLiteral("CheckRtp")).toBool());
}

}  // namespace

void RestoreCaptureOptions(QSettings& settings, CCaptureStartDialog& dialog) {
    settings.beginGroup(QLatin1String(kCaptureGroup));
    const std::string device = settings.value(QStringLiteral("Interface")).toString().toStdString();
    const auto& names = dialog.GetDeviceNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Matched by name because positions in the device list can change; if the device is gone,
        // the current selection stays.
        if (names[i] == device) {
            dialog.InterfaceCombo()->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    dialog.FilterEdit()->setText(settings.value(QStringLiteral("Filter")).toString());
    const QString saveFile = settings.value(QStringLiteral("SaveFile")).toString();
    // The name of a file that already exists is not put back, so the last capture's file is not
    // offered again as the target.
    if (!saveFile.isEmpty() && !QFileInfo::exists(saveFile)) {
        dialog.SaveFileEdit()->setText(saveFile);
    }
    dialog.RingSizeEdit()->setText(settings.value(QStringLiteral("RingSize")).toString());
    dialog.RingFilesEdit()->setText(settings.value(QStringLiteral("RingFiles")).toString());
    RestoreSelector(settings, *dialog.Selector());
    // Reached even when RestoreSelector returns early; a group left open would prefix the keys
    // used next.
    settings.endGroup();
}

void SaveCaptureOptions(QSettings& settings, const CCaptureStartDialog& dialog) {
    settings.beginGroup(QLatin1String(kCaptureGroup));
    settings.setValue(QStringLiteral("Interface"), dialog.GetDeviceName());
    settings.setValue(QStringLiteral("Filter"), dialog.GetFilter());
    settings.setValue(QStringLiteral("SaveFile"), dialog.GetSaveFile());
    // The fields as typed: empty stays empty (one file).
    settings.setValue(QStringLiteral("RingSize"), dialog.RingSizeEdit()->text().trimmed());
    settings.setValue(QStringLiteral("RingFiles"), dialog.RingFilesEdit()->text().trimmed());
    SaveSelector(settings, *dialog.Selector());
    settings.endGroup();
}

// Restores the filter and the selector only; the path of the loaded file is not among these
// options.
void RestoreFileLoadOptions(QSettings& settings, CFileLoadDialog& dialog) {
    settings.beginGroup(QLatin1String(kFileLoadGroup));
    dialog.FilterEdit()->setText(settings.value(QStringLiteral("Filter")).toString());
    RestoreSelector(settings, *dialog.Selector());
    settings.endGroup();
}

void SaveFileLoadOptions(QSettings& settings, const CFileLoadDialog& dialog) {
    settings.beginGroup(QLatin1String(kFileLoadGroup));
    settings.setValue(QStringLiteral("Filter"), dialog.GetFilter());
    SaveSelector(settings, *dialog.Selector());
    settings.endGroup();
}

}  // namespace pelzwick
