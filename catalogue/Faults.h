#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Catalogue {

// What a search answer says: its XML, its totals, its items.
struct ProtocolFaults {
    qint64 claimedTotal = 0;    // non-zero: TotalResults (and TotalPages) claim this many results
    bool emptyItemPage = false; // Items carries no Item element
    bool omitIsValid = false;
    bool omitTotalResults = false;
    bool omitTotalPages = false;
    bool badImageHeight = false; // image Height elements read "tall"
    bool malformedXml = false;   // answer with XML that does not parse
    qint64 paddingBytes = 0;     // pad each XML answer with this many bytes of white space
    QByteArray cannedBody;       // non-empty: the verbatim body of every catalogue answer
};

// How any answer travels: delay, status, and a connection that breaks or crawls.
struct TransportFaults {
    int latencyMs = 0;           // wait before answering any request
    int latencyJitterMs = 0;     // plus a random wait of 0 to this many, so answers overtake each other
    int httpStatus = 0;          // non-zero: answer every request with this status
    bool dropConnection = false; // close the connection before any answer
    bool truncatedBody = false;  // declare the full length, send half, close the connection
    int trickleDelayMs = 0;      // non-zero: send the body one byte at a time, this far apart
};

// What a picture address serves.
struct PictureFaults {
    bool brokenPicture = false; // pictures are served as bytes that are not a picture
};

// Switches that make the emulator misbehave the way a real service or network can.
// All default to "off"; they apply to every request until changed.
struct Faults : TransportFaults, ProtocolFaults, PictureFaults {};

} // namespace Catalogue
