#pragma once

// The query fields and the command line that sets them. Each setter takes a value the way its
// control would and refuses what the control refuses, so the command line, the pre-scan before
// the application exists and the main window all apply options by the same rules.

#include <QString>
#include <QStringList>

struct QueryFields {
    QString keywords;
    QString mediaType = QStringLiteral("Music");
    QString server;
    QString imageSize;
    int degrade = 1; // the check box's state: 0 off, 1 on, 2 grey (turned on by the box)
    QString fileName;
    bool silent = false;
    qint32 pageLimit = 0;
    QString library;     // a music library's folder: its albums' covers are found instead of one search's
    bool embed = false;  // the library's covers also go into its tracks
    bool dryRun = false; // the library run writes nothing

    static QStringList mediaTypes(); // the search index list, sorted
    static QStringList servers();    // the six locale domains, sorted
    static QStringList imageSizes(); // the size tiers' names, largest first

    // Each returns false and changes nothing when the field refuses the value.
    bool setDegrade(const QString& value);
    bool setServer(const QString& value);
    bool setImageSize(const QString& value);
    bool setSilent(const QString& value);
    bool setLibrary(const QString& value);
    bool setEmbed(const QString& value);
    bool setDryRun(const QString& value);
    bool setPageLimit(const QString& value);

    friend bool operator==(const QueryFields&, const QueryFields&) = default;
};

// Applies the options of a command line ("--jkt-name=value ...") to the fields; false when at
// least one piece was not applied. The prefix is found in any letter case; names are exact.
bool applyCommandLine(const QString& argumentText, QueryFields& fields);
// The file name that the command line's bytes give, each byte that is not part of UTF-8 text
// written as \xHH; empty when the name is valid text or none is given.
QString undecodableFileName(const QByteArray& argumentBytes);
