#pragma once

// The main module: user messages, the query front end, the size rule and the picture download
// that the result list and the preview share. The program-wide state is in ProgramWideState.h.

#include "ProgramWideState.h"

#include <QImage>
#include <QString>

struct QueryFields;

namespace JacketeerCore {
class clsMain;
} // namespace JacketeerCore

namespace pictures {
class DownloadOwner;
class PicturePrefetch;
} // namespace pictures

namespace modMain {

// Gives the locale and the image size their start values.
void LoadDefaultSettings(QueryFields& fields);

// Shows a message box, or in silent mode writes the prompt to standard error and answers itself.
qint32 InformUser(const QString& strPrompt, qint32 lngStyle, const QString& strTitle);
// One line on standard error: "[date time]", the argument text and the message.
void WriteToStdErr(const QString& strMessage);
QString stdErrLine(const QString& strMessage);
// True when the executable is named "Graphical User Interface".
bool DebugMode();

// Checks the fields, runs the search on `core` and explains a failure.
void Query(JacketeerCore::clsMain& core, const QString& strKeywords, const QString& strLocale,
           const QString& strMediaType, qint32 lngPageLimit);

// Size codes: those of covers::SizeTier, 0 none.
bool ImageSizeAvailable(const JacketeerCore::clsMain& core, qint32 lngImageSize, qint32 lngItem);
// The size to fetch for the item: the one asked for, or with `blnDegrade` the next smaller one
// the item has; 0 when none is acceptable.
qint32 AvailableImageSize(const JacketeerCore::clsMain& core, qint32 lngImageSize, qint32 lngItem,
                          bool blnDegrade);

// Fetches and decodes a picture for `owner`; a null image when it failed, which was then reported.
// A download its owner stopped fails without a message.
QImage DownloadImage(pictures::DownloadOwner& owner, const QString& strURL);
// The same for the picture of entry `number` of a prefetch.
QImage DownloadImage(pictures::PicturePrefetch& prefetch, qint32 number);

} // namespace modMain
