/*
 * Turns a refusal into the words, title, icon and owner choice of a message box. DescribeRefusal
 * maps each kind to a fixed translated text and, where it helps, adds the path, the reason or a
 * count from the refusal; small helpers join, shorten and decode these parts. It shows nothing
 * itself: ShowRefusal passes the result on to ShowMessageBox, and a sink can use the description
 * with an owner of its own.
 */
#include "ui/widgets/refusal_box.h"

#include <QCoreApplication>

#include "ui/widgets/message_box.h"

namespace pelzwick {

namespace {

// The texts keep the context they have had in the translation.
QString Core(const char* text) { return QCoreApplication::translate("pelzwick::CoreTexts", text); }

// Counted in QString's UTF-16 units, not bytes.
constexpr int kMaxResolverTextLength = 1024;

// The resolver's text on one line, cut to a length a box can show.
QString OneLine(const std::string& text) {
    // simplified() trims the ends and turns each run of whitespace, line breaks included, into one
    // space. It runs before the length check, so padding does not use up the limit.
    QString line = QString::fromLocal8Bit(text).simplified();
    if (line.size() > kMaxResolverTextLength) {
        line.truncate(kMaxResolverTextLength);
    }
    return line;
}

// The fixed text, then the reason on the next line.
QString WithReason(const QString& text, const std::string& reason) {
    // The reason is read as UTF-8 here, whereas OneLine and CaptureFailureText decode theirs with
    // the system locale.
    return text + QLatin1Char('\n') + QString::fromStdString(reason);
}

// A reason that begins with the file's name (libpcap's often do), without it.
std::string WithoutFile(const std::string& reason, const std::string& file) {
    // For file "a.pcap" the prefix is "a.pcap: ", so "a.pcap: bad header" becomes "bad header".
    // The separator is part of the match, so a reason that merely starts with the same letters,
    // such as "a.pcapng: bad header", comes back unchanged.
    const std::string prefix = file + ": ";
    return reason.compare(0, prefix.size(), prefix) == 0 ? reason.substr(prefix.size()) : reason;
}

}  // namespace

// Builds up to three parts, each on a new line: the fixed sentence, the reason, and a hint about
// rights when the reason points to them.
QString CaptureFailureText(const std::string& reason) {
    QString text =
        QCoreApplication::translate("pelzwick::CoreTexts", "キャプチャーに失敗しました。");
    // Returning here avoids a dangling line break with nothing after it.
    if (reason.empty()) {
        return text;
    }
    const QString why = QString::fromLocal8Bit(reason.c_str());
    text += QLatin1Char('\n') + why;
    // libpcap words a missing capability as "permission" (pcap_statustostr)
    // or as the system's EPERM text.
    if (why.contains(QLatin1String("permission"), Qt::CaseInsensitive) ||
        why.contains(QLatin1String("Operation not permitted"), Qt::CaseInsensitive)) {
        // The hint is added below the reason and does not replace it, so the original wording
        // stays visible. "Permission denied" gets the hint through the first test, as case is
        // ignored; "Operation not permitted" does not contain "permission" and needs the second.
        text += QLatin1Char('\n') +
                QCoreApplication::translate(
                    "CPelzwickView",
                    "キャプチャーには権限が必要です。README の「Live capture permissions」のとおり、"
                    "管理者が pelzwick グループにキャプチャーを許可し (dpkg-reconfigure "
                    "pelzwick-report)、そのグループに入れてもらうか、root で実行してください。");
    }
    return text;
}

// Each result lists text, title, icon and, last, whether the graph view owns the box; false there
// means the main window. Core marks its texts with QT_TRANSLATE_NOOP so that the translation tools
// find them, and the context in the macro must equal the one Core looks up, or the text stays
// untranslated.
RefusalBox DescribeRefusal(const Refusal& refusal) {
    const QString appTitle = QStringLiteral("Pelzwick");
    const QString errorTitle = QStringLiteral("Pelzwick Error");
    const QString inputTitle = QStringLiteral("Pelzwick NG");
    // Formatted once for the kinds whose text has a %1; the others ignore it.
    const QString frames = QString::number(refusal.frames);
    switch (refusal.kind) {
        case RefusalKind::FileOpenFailed:
            return {WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                      "ファイルを開けませんでした。")),
                               refusal.path + ": " + refusal.reason),
                    appTitle, QMessageBox::Warning, false};
        // With an empty reason the second line is the path alone, without a trailing colon.
        // Otherwise WithoutFile keeps the name from appearing twice: path "a.pcap" with reason
        // "a.pcap: bad header" gives "a.pcap: bad header".
        case RefusalKind::FileFormatUnsupported:
            // The file, then libpcap's or our reader's reason.
            return {WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                      "ファイルのフォーマットが対応していません。")),
                               refusal.reason.empty() ? refusal.path
                                                      : refusal.path + ": " + WithoutFile(refusal.reason, refusal.path)),
                    appTitle, QMessageBox::Warning, false};
        case RefusalKind::LoadOutOfMemory:
            return {Core(QT_TRANSLATE_NOOP(
                             "pelzwick::CoreTexts",
                             "メモリが足りなくなったため、%1 フレームで読み込みを止めました。"))
                        .arg(frames),
                    errorTitle, QMessageBox::Critical, false};
        // The count is filled in before the reason is appended. In the other order, a "%1" inside
        // the reason could be replaced as well.
        case RefusalKind::LoadCutShort:
            return {
                WithReason(
                    Core(
                        QT_TRANSLATE_NOOP(
                            "pelzwick::CoreTexts",
                            "ファイルは途中で終わっています。読み込めた %1 フレームを表示します。"))
                        .arg(frames),
                    refusal.reason),
                errorTitle, QMessageBox::Warning, false};
        // Here the frames field carries the number of threads that did the loading, not a number
        // of frames.
        case RefusalKind::LoadFewerThreads:
            return {WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                      "スレッドを必要なだけ起動できなかったため、%1 個のスレッドで読み込みました。"))
                                   .arg(frames),
                               refusal.reason),
                    appTitle, QMessageBox::Warning, false};
        case RefusalKind::CaptureOpenFailed:
            // Only this kind goes through CaptureFailureText and so can get the hint about rights;
            // a read failure below starts with the same sentence but has no hint.
            return {CaptureFailureText(refusal.reason), errorTitle, QMessageBox::Critical, false};
        // The interface name is followed by a stock phrase when no reason came along. The
        // translated phrase goes through UTF-8 and back, because WithReason takes a std::string.
        case RefusalKind::CaptureReadFailed:
            return {WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                      "キャプチャーに失敗しました。")),
                               refusal.path + ": " +
                                   (refusal.reason.empty()
                                        ? Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                                 "the interface reports an error"))
                                              .toStdString()
                                        : refusal.reason)),
                    errorTitle, QMessageBox::Critical, true};
        // Both save failures read the same to the user; only the reason on the second line can
        // tell them apart. The path is not added, so it appears only if the reason names it.
        case RefusalKind::SaveFileNotCreated:
        case RefusalKind::SaveFileWriteFailed:
            return {
                WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                  "指定したファイルに保存することはできません。")),
                           refusal.reason),
                Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts", "ファイル保存 NG")),
                QMessageBox::Critical, true};
        case RefusalKind::CaptureOutOfMemory:
            return {Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                           "メモリが足りなくなったため、キャプチャーを止めました。"
                                           "それまでのデータは残っています。")),
                    errorTitle, QMessageBox::Critical, true};
        case RefusalKind::SourceEndpointRefused:
            return {Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                           "送信元アドレスとポート番号に値を入力してください。")),
                    inputTitle, QMessageBox::NoIcon, false};
        case RefusalKind::DestinationEndpointRefused:
            return {Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                           "送信先アドレスとポート番号に値を入力してください。")),
                    inputTitle, QMessageBox::NoIcon, false};
        case RefusalKind::SourcePortOutOfRange:
            return {WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                      "送信元ポート番号には 1 から 65535 までの整数を入力してください。")),
                               refusal.reason),
                    inputTitle, QMessageBox::NoIcon, false};
        case RefusalKind::DestinationPortOutOfRange:
            return {WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                                      "送信先ポート番号には 1 から 65535 までの整数を入力してください。")),
                               refusal.reason),
                    inputTitle, QMessageBox::NoIcon, false};
        case RefusalKind::EndpointAddressRefused:
            // The reason is the whole text here, with no fixed sentence before it, so it is put on
            // one line and cut to length first.
            return {OneLine(refusal.reason), inputTitle, QMessageBox::NoIcon, false};
        // This text and the next belong to the CStreamSelector context, so they are translated
        // directly instead of through Core.
        case RefusalKind::ClockRateOutOfRange:
            return {QCoreApplication::translate(
                        "pelzwick::CStreamSelector",
                        "動的ペイロードタイプのクロックレートには1から100000000までの数値を入力してください。"),
                    inputTitle, QMessageBox::NoIcon, false};
        case RefusalKind::SsrcMalformed:
            return {QCoreApplication::translate("pelzwick::CStreamSelector", "SSRCは16進数8桁以内で入力してください。"),
                    inputTitle, QMessageBox::NoIcon, false};
        case RefusalKind::SsrcWithoutStream:
            return {Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                           "SSRCを指定する場合は、送信元か送信先のアドレスとポート番号を入力してください。")),
                    inputTitle, QMessageBox::NoIcon, false};
        // Refused for the link type of the file or interface named as path:
        // said as a filter refused for Ethernet is; nothing started.
        case RefusalKind::LoadFilterRefused:
        case RefusalKind::CaptureFilterNotCompiled:
        case RefusalKind::CaptureFilterNotSet:
        case RefusalKind::FilterNotCompiled:
            // These four kinds share one box; the second line names the file or interface, then
            // the filter error.
            return {WithReason(Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts", "フィルターの書き方が間違っています。")),
                               refusal.path + ": " + refusal.reason),
                    inputTitle, QMessageBox::NoIcon, false};
        case RefusalKind::YAxisNegative:
            return {Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                           "負の数を入力することはできません。")),
                    Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts", "入力エラー")),
                    QMessageBox::NoIcon, false};
        case RefusalKind::YAxisTooLarge:
            return {Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                           "1000000000000000 以下の数値を入力してください。")),
                    Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts", "入力エラー")),
                    QMessageBox::NoIcon, false};
        case RefusalKind::YAxisOrder:
            return {Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts",
                                           "最大値 > 最小値となるように入力してください。")),
                    Core(QT_TRANSLATE_NOOP("pelzwick::CoreTexts", "入力エラー")),
                    QMessageBox::NoIcon, false};
    }
    // Reached only by a value outside the cases above, and gives a default box. The switch has no
    // default label, so a compiler can warn when a new kind is added without a text.
    return {};
}

// The caller picks the owner, so ownedByView is not consulted. The box is shown directly on the
// calling thread, which must be the UI thread; refusals from workers go through CMessageBoxSink.
void ShowRefusal(QWidget* owner, const Refusal& refusal) {
    const RefusalBox box = DescribeRefusal(refusal);
    ShowMessageBox(owner, box.text, box.title, box.icon);
}

}  // namespace pelzwick
