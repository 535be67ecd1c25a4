#pragma once

// The main module: the program-wide state, user messages, the query front end and the picture
// download that the result list and the preview share.

#include <QImage>
#include <QString>

struct QueryFields;

namespace JacketeerCore {
class clsMain;
}

namespace modMain {

inline bool blnSilentMode = false;
inline qint32 lngPageLimit = 0;
// An interactive query or a save runs, or a secondary window is open.
inline bool blnBusy = false;
// The status the process ends with when the program ends by itself.
inline int exitStatus = 0;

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

// Fetches and decodes a picture; a null image when it failed, which was then reported.
QImage DownloadImage(const QString& strURL);
// Stops every picture download under way; they end as failed without a message.
void abortImageDownloads();

// Decodes JPEG, PNG or GIF data; anything else, or a picture over Qt's allocation limit, is null.
QImage decodePicture(const QByteArray& data);
// The picture fitted into a 64 x 64 square, proportions kept, centred on a transparent ground.
QImage fittedThumbnail(const QImage& picture);

} // namespace modMain
