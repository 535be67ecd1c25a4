#pragma once

// The main module: the program-wide state, user messages, the query front end and the picture
// download that the result list and the preview share.

#include <QImage>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

struct QueryFields;
class QWidget;

namespace JacketeerCore {
class clsMain;
class Download;
struct AWSItem;
} // namespace JacketeerCore

namespace modMain {

inline bool blnSilentMode = false;
inline qint32 lngPageLimit = 0;
// An interactive query or a save runs, or a secondary window is open.
inline bool blnBusy = false;
// The status the process ends with when the program ends by itself.
inline int exitStatus = 0;
// How many small pictures the result loop fetches at once, the one it shows next included.
inline qint32 lngThumbnailPrefetch = 6;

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

// Size codes: 3 large, 2 medium, 1 small, 0 none.
bool ImageSizeAvailable(const JacketeerCore::clsMain& core, qint32 lngImageSize, qint32 lngItem);
// The size to fetch for the item: the one asked for, or with `blnDegrade` the next smaller one
// the item has; 0 when none is acceptable.
qint32 AvailableImageSize(const JacketeerCore::clsMain& core, qint32 lngImageSize, qint32 lngItem,
                          bool blnDegrade);
// The address of the item's picture of that size, with its width and height as the service stated.
struct ImageChoice {
    QString url;
    qint32 width = 0;
    qint32 height = 0;
};
ImageChoice imageOfSize(const JacketeerCore::AWSItem& item, qint32 lngImageSize);

// Downloads a picture into a file, which is written only once the whole picture arrived.
enum class ExistingFile { Replace, Keep };
struct SaveOutcome {
    bool saved = false;
    bool aborted = false;    // stopped by abortImageDownloads
    bool fileFailed = false; // the file could not be created or written: no download would help
    QString reason;          // why it failed
};
SaveOutcome DownloadToFile(const QString& strURL, const QString& strFileName, ExistingFile existing);
// Whether data beginning with `head` is a JPEG, PNG or GIF picture, the formats the program shows.
bool isCoverPicture(const QByteArray& head);

// Fetches and decodes a picture; a null image when it failed, which was then reported.
QImage DownloadImage(const QString& strURL);
// Stops every picture download under way; they end as failed without a message.
void abortImageDownloads();
// A window whose user input still arrives while a picture download blocks the caller: the one
// that can stop it. All other user input waits out the download.
void allowInputDuringDownloads(QWidget* window);

// The pictures of a list of addresses, fetched ahead of the one asked for next, up to `window` at
// a time: a network with a long round trip serves several at once. Only pictures not yet taken
// are held, at most `window` of them; what still runs when the object goes is aborted.
class PicturePrefetch {
public:
    // `urls[i]` is the address of entry i + 1; an empty one has no picture to fetch.
    PicturePrefetch(QStringList urls, qint32 window);
    ~PicturePrefetch();
    PicturePrefetch(const PicturePrefetch&) = delete;
    PicturePrefetch& operator=(const PicturePrefetch&) = delete;

    // Waits for the picture of entry `number` (from 1), as DownloadImage would fetch it; entries
    // before it that were not taken are given up.
    QImage DownloadImage(qint32 number);

private:
    void fillWindowFrom(qsizetype index);

    QStringList m_urls;
    qsizetype m_window;
    qsizetype m_nextToStart = 0;
    std::map<qsizetype, std::unique_ptr<JacketeerCore::Download>> m_pending; // by index
};

// Decodes JPEG, PNG or GIF data; anything else, or a picture over Qt's allocation limit, is null.
QImage decodePicture(const QByteArray& data);
// The picture fitted into a 64 x 64 square, proportions kept, centred on a transparent ground.
QImage fittedThumbnail(const QImage& picture);

} // namespace modMain
