#pragma once

class QSettings;

namespace pelzwick {

class CCaptureStartDialog;
class CFileLoadDialog;

// The last options of the two option dialogs, kept with QSettings so that
// the next capture or load starts from them: the interface, filter, save
// file and stream of a capture; the filter and stream of a file load. A
// remembered save file is filled in again only while no file of that name
// exists, so that OK cannot truncate the capture it saved before.
void RestoreCaptureOptions(QSettings& settings, CCaptureStartDialog& dialog);
void SaveCaptureOptions(QSettings& settings, const CCaptureStartDialog& dialog);
void RestoreFileLoadOptions(QSettings& settings, CFileLoadDialog& dialog);
void SaveFileLoadOptions(QSettings& settings, const CFileLoadDialog& dialog);

}  // namespace pelzwick
