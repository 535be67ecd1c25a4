#pragma once

/// \file Records.h
/// The value records that cross the library boundary.

#include "CoreExport.h"

#include <QString>

namespace JacketeerCore {

/// One entry of the item table: a catalogue item of the search result.
/// A field whose element the response lacked stays 0 or empty; an empty `strSmallImageURL`
/// marks an item (or an entry never filled) without a picture.
struct AWSItem {
    qint32 lngLargeImageHeight = 0; ///< In the count record (`Item(0)`): the number of entries.
    qint32 lngLargeImageWidth = 0;
    qint32 lngMediumImageHeight = 0;
    qint32 lngMediumImageWidth = 0;
    qint32 lngSmallImageHeight = 0;
    qint32 lngSmallImageWidth = 0;
    QString strArtist;
    QString strASIN;
    QString strLargeImageURL;
    QString strMediumImageURL;
    QString strProductGroup;
    QString strSmallImageURL; ///< The thumbnail.
    QString strTitle;

    friend bool operator==(const AWSItem&, const AWSItem&) = default;
};

/// The first error the catalogue service reported in its response.
struct AWSError {
    QString strCode;
    QString strMessage;

    friend bool operator==(const AWSError&, const AWSError&) = default;
};

/// The last unexpected fault inside the library.
struct RuntimeError {
    qint32 lngLine = 0;   ///< The step of the failing operation.
    qint32 lngNumber = 0; ///< The fault's error number.
    QString strDescription;
    QString strSource; ///< The raising component; this library's own faults name the operation too.

    friend bool operator==(const RuntimeError&, const RuntimeError&) = default;
};

/// The outcome of the most recent document load: a parse error or a failed transfer.
/// `errorCode` is 0 when the load had no error.
class JACKETEERCORE_EXPORT XMLParseError {
public:
    qint32 errorCode() const { return m_errorCode; }
    /// The document's address, with its subscription identifier masked.
    QString url() const { return m_url; }
    QString reason() const { return m_reason; }
    qint32 line() const { return m_line; }
    qint32 linepos() const { return m_linepos; }
    qint32 filepos() const { return m_filepos; }

private:
    friend class XmlDocument;

    qint32 m_errorCode = 0;
    QString m_url;
    QString m_reason;
    qint32 m_line = 0;
    qint32 m_linepos = 0;
    qint32 m_filepos = 0;
};

} // namespace JacketeerCore
