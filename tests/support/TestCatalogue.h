#pragma once

#include "CatalogueServer.h"

#include <QTemporaryDir>

// The catalogue emulator serving a small catalogue whose shape each test relies on.
// Keywords (amazon.com, Music unless said otherwise), ranked so that ASINs come out in order:
//   "fifteen"  15 items with pictures: two pages; ASINs F01..F15
//   "score"    20 items with pictures: two full pages; ASINs S01..S20
//   "quarter"  25 items on three pages; Q01 has only a large picture, Q02 no artist,
//              the rest all three sizes; ASINs Q01..Q25
//   "bare"     3 items without any picture
//   "thumbs"   10 items: T02, T05, T08 without pictures; T04 and T09 serve a small "picture"
//              that is not one; the rest all three sizes
//   "patchy"   15 items on two pages: P02 without pictures, P03 serves a small "picture" that is not
//              one; the rest all three sizes
//   "colours"  C01 serves a PNG, C02 a GIF, as its small and large picture; C03 JPEGs of all sizes
class TestCatalogue {
public:
    static constexpr const char* SubscriptionId = "0TESTSUBSCRIPTION0ID";

    TestCatalogue();
    bool start(); // also points the library's configuration at the emulator
    Catalogue::Server& server() { return *m_server; }
    QString catalogueError() const { return m_error; }
    // The picture requests logged so far, of the ASINs that begin with `asinPrefix`: a late request
    // of an earlier test may still arrive, so a test counts only its own keyword group's.
    QList<Catalogue::LoggedRequest> pictureRequests(const QString& asinPrefix = {}) const;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<Catalogue::Server> m_server;
    QString m_error;
};
