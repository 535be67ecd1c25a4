// The readers of MusicBrainz's release-group searches and of the Cover Art Archive's listings, on
// answers the services really gave and on the shapes their documentation describes.
#include "MusicBrainzReaders.h"

#include <QFile>
#include <QTest>

using Catalogue::ListingRead;

// QtTest keeps the values of a data table by their meta type, so the enum has to be declared here
// before listings_data() can use it as a column type.
Q_DECLARE_METATYPE(ListingRead)

namespace QTest {
// QCOMPARE calls this to print the two verdicts when they differ. QtTest releases the returned
// text with delete[], so each branch hands out a qstrdup copy; returning a bare literal would
// corrupt the heap on the first failing comparison.
template <>
char* toString(const ListingRead& read)
{
    switch (read) {
    case ListingRead::Front:
        return qstrdup("Front");
    case ListingRead::NoFront:
        return qstrdup("NoFront");
    case ListingRead::BadAnswer:
        return qstrdup("BadAnswer");
    }
    // Reached only by a value outside the three named ones, which a cast could produce.
    return qstrdup("?");
}
} // namespace QTest

namespace {

// A file that cannot be opened gives an empty array and no failure here. recordedSearches() and
// listings() check for that first, so that a missing recording is not mistaken for an answer the
// reader got wrong.
QByteArray recorded(const QString& name)
{
    QFile file(QStringLiteral(JKT_LIVE_DATA_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One entry as a line a failing comparison prints whole.
QString described(const Catalogue::LiveEntry& entry)
{
    // The separators stand even around empty parts: an entry without an artist reads "caa:... |
    // Kept | " with a trailing blank, and the expected lists are written the same way.
    return entry.asin + QStringLiteral(" | ") + entry.title + QStringLiteral(" | ") + entry.artist;
}

// Without an argument the rule is built from the archive's own hosts and an empty base address, as
// most callers here need it.
Catalogue::PictureRule coverArtRule(const QUrl& userBase = {})
{
    return Catalogue::PictureRule(Catalogue::coverArtHosts(), userBase);
}

// Address stems shared by the expected lists. A row adds the size and the ending, so Caa05 with
// "-500.jpg" is the address expected in the medium slot.
const QString Caa73 = QStringLiteral("https://coverartarchive.org/release/73d5bede-e281-4e08-b00e-d81dcae2e75c/30688716524");
const QString Caa05 = QStringLiteral("https://coverartarchive.org/release/05e77dbd-1c4f-4e5e-8461-caac6e5fbae7/39065418368");
const QString CaaC9 = QStringLiteral("https://coverartarchive.org/release/c9353c6e-3149-48a2-a871-284fc40dc0bd/1150627466");

} // namespace

// QtTest calls a slot named like another with "_data" added first, then runs the other once for
// each row the table holds. The class has no fields, so rows and tests do not depend on one
// another and can be run singly.
class TestMusicBrainz : public QObject {
    Q_OBJECT

private slots:
    void luceneTerm_data();
    void luceneTerm();
    void releaseGroupQuery_data();
    void releaseGroupQuery();
    void recordedSearches_data();
    void recordedSearches();
    void searchAnswers_data();
    void searchAnswers();
    void listings_data();
    void listings();
    void onlyAFrontChangesTheEntry();
};

// The expected terms are C++ literals, so each backslash of the result is written twice: "AC\\/DC"
// in the source is the term AC\/DC.
void TestMusicBrainz::luceneTerm_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("term");

    QTest::newRow("a plain word") << "Nevermind" << "Nevermind";
    // Letters outside ASCII and the underscore have no meaning in the query syntax and must come
    // through unchanged.
    QTest::newRow("accents and other scripts") << QString::fromUtf8("Björk_東京") << QString::fromUtf8("Björk_東京");
    QTest::newRow("a slash") << "AC/DC" << "AC\\/DC";
    QTest::newRow("a field name") << "artist:Nirvana" << "artist\\:Nirvana";
    QTest::newRow("quotes") << "\"Heroes\"" << "\\\"Heroes\\\"";
    // The keyword has three characters, a, one backslash and b; the term has four, because the
    // backslash itself is escaped.
    QTest::newRow("a backslash") << "a\\b" << "a\\\\b";
    // The doubled signs are operators in Lucene, yet each character gets a backslash of its own,
    // so a single & or | needs no separate rule.
    QTest::newRow("and and or signs") << "A&&B||C" << "A\\&\\&B\\|\\|C";
    QTest::newRow("required and prohibited") << "+plus-minus" << "\\+plus\\-minus";
    QTest::newRow("groups and ranges") << "(x){y}[z]" << "\\(x\\)\\{y\\}\\[z\\]";
    QTest::newRow("boost, fuzzy, wildcards, not") << "a^2~1*?!" << "a\\^2\\~1\\*\\?\\!";
    // An operator written as a word holds no character that a backslash could disarm, so the whole
    // word is put in quotation marks and is searched as text.
    QTest::newRow("the word AND") << "AND" << "\"AND\"";
    QTest::newRow("the word OR") << "OR" << "\"OR\"";
    QTest::newRow("the word NOT") << "NOT" << "\"NOT\"";
    // The word is recognised whatever its case, and the letters inside the quotation marks stay as
    // they were typed.
    QTest::newRow("the word not in small letters") << "not" << "\"not\"";
    // Only a whole word counts as an operator; one that merely begins with AND stays bare.
    QTest::newRow("a word holding AND") << "ANDROID" << "ANDROID";
}

void TestMusicBrainz::luceneTerm()
{
    QFETCH(QString, keyword);
    QFETCH(QString, term);
    QCOMPARE(Catalogue::luceneTerm(keyword), term);
}

// Each word becomes a group that may match the artist or the title, and the groups are joined with
// AND. "ok computer" thus finds releases where one word stands in the artist's name and the other
// in the title.
void TestMusicBrainz::releaseGroupQuery_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("query");

    QTest::newRow("two words") << "ok computer"
                               << "(artist:ok OR releasegroup:ok) AND (artist:computer OR releasegroup:computer)";
    // Tabs and line breaks part words as spaces do, and blanks at the ends or in a row must not
    // produce a group with an empty term.
    QTest::newRow("blanks around and between") << " \tnirvana \n nevermind "
                                               << "(artist:nirvana OR releasegroup:nirvana) AND "
                                                  "(artist:nevermind OR releasegroup:nevermind)";
    // The escaped form has to appear in both fields of the group, not just in the first.
    QTest::newRow("syntax in the words") << "AC/DC Back-in-Black"
                                         << "(artist:AC\\/DC OR releasegroup:AC\\/DC) AND "
                                            "(artist:Back\\-in\\-Black OR releasegroup:Back\\-in\\-Black)";
    // The word the user typed is quoted inside its group, while the bare AND between the groups
    // remains the operator.
    QTest::newRow("an operator as a word") << "Rock AND Roll"
                                           << "(artist:Rock OR releasegroup:Rock) AND "
                                              "(artist:\"AND\" OR releasegroup:\"AND\") AND "
                                              "(artist:Roll OR releasegroup:Roll)";
    // Blanks alone give an empty query and no empty group.
    QTest::newRow("no words") << "   " << "";
}

void TestMusicBrainz::releaseGroupQuery()
{
    QFETCH(QString, keywords);
    QFETCH(QString, query);
    QCOMPARE(Catalogue::releaseGroupQuery(keywords), query);
}

// The reported column is the total the service claims, not the number of entries in the file: the
// first recording claims 89 matches but holds one.
void TestMusicBrainz::recordedSearches_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("reported");
    QTest::addColumn<QStringList>("entries");

    // Its score is the string "100", and its credit names no one: the artist's own name stands.
    QTest::newRow("2017, string score") << "musicbrainz-rg-weezer-string-score.json" << qint64(89)
                                        << QStringList{QStringLiteral("caa:37e08cb3-ef16-321a-a76c-efdb2f90d4bf | "
                                                                      "Lion and the Witch 'redux' | Weezer")};
    QTest::newRow("2021, a credited name") << "musicbrainz-rg-grainheim.json" << qint64(1)
                                           << QStringList{QString::fromUtf8("caa:4a9421e6-9def-4616-82bf-674d5a5c7a29 | "
                                                                            "Hexndeifl | Gråinheim")};
    // A search without matches is a good answer: recordedSearches() still expects ok to be set.
    QTest::newRow("nothing found") << "musicbrainz-rg-empty.json" << qint64(0) << QStringList{};
}

// Reads each recording as the program would and checks both the totals and the entries, in their
// order.
void TestMusicBrainz::recordedSearches()
{
    QFETCH(QString, file);
    QFETCH(qint64, reported);
    QFETCH(QStringList, entries);
    const QByteArray body = recorded(file);
    QVERIFY2(!body.isEmpty(), qPrintable(file));
    const Catalogue::ParsedAnswer answer = Catalogue::parseMusicBrainzAnswer(body);
    QVERIFY2(answer.ok, qPrintable(answer.errorText));
    QCOMPARE(answer.reported, reported);
    // This is the number of release groups in the body, which may be far below the total compared
    // above.
    QCOMPARE(answer.received, entries.size());
    QStringList read;
    for (const Catalogue::LiveEntry& entry : answer.entries) {
        read.append(described(entry));
        QCOMPARE(entry.source, Catalogue::sourceId(u"musicbrainz"));
        QCOMPARE(entry.searchIndex, QStringLiteral("Music"));
        // A search answer names no pictures. The slots stay empty until readCoverArtListing()
        // fills them from a cover listing.
        for (const auto& slot : entry.pictures) {
            QVERIFY(slot.isEmpty());
        }
    }
    QCOMPARE(read, entries);
}

// An empty error column means the answer must be accepted. In the first row a join phrase follows
// its own name, so the three credits give "JAY Z" + " & " + "Kanye West" + " feat. " + "Frank
// Ocean"; the last has no credited name and falls back to the artist's own.
void TestMusicBrainz::searchAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("reported");
    QTest::addColumn<QStringList>("entries");

    // Two well-formed identifiers, spliced into the raw literals below by closing and reopening
    // them.
    const QByteArray a = "0f2e2b6c-6a1a-4b8e-9c6d-7c2c1a0b9e01";
    const QByteArray b = "5b11f4ce-a62d-471e-81fc-a69a8278c7da";
    // Shaped as the documentation's release-group search: credits with their join phrases, the
    // credited name before the artist's own.
    QTest::newRow("join phrases, credited names")
        << QByteArray(R"({"count":2,"offset":0,"release-groups":[{"id":")" + a + R"(","score":100,"title":"Watch the Throne",
             "artist-credit":[{"name":"JAY Z","joinphrase":" & ","artist":{"name":"JAY-Z"}},
                              {"name":"Kanye West","joinphrase":" feat. ","artist":{"name":"Kanye West"}},
                              {"artist":{"name":"Frank Ocean"}}]},
             {"id":")" + b + R"(","score":"98","title":"Nevermind","artist-credit":[{"name":"Nirvana","joinphrase":""}]}]})")
        << "" << qint64(2)
        << QStringList{QStringLiteral("caa:") + QLatin1String(a) + QStringLiteral(" | Watch the Throne | JAY Z & Kanye West feat. Frank Ocean"),
                       QStringLiteral("caa:") + QLatin1String(b) + QStringLiteral(" | Nevermind | Nirvana")};
    // Of six groups only the last has an identifier in small letters with its dashes, and it alone
    // becomes an entry. The reported total stays at the six the service claims. The identifier
    // later becomes part of an address, which is why a path must not pass.
    QTest::newRow("ids that are no MusicBrainz identifier")
        << QByteArray(R"({"count":6,"release-groups":[{"id":"0F2E2B6C-6A1A-4B8E-9C6D-7C2C1A0B9E01","title":"Upper case"},
             {"id":"0f2e2b6c6a1a4b8e9c6d7c2c1a0b9e01","title":"No dashes"},{"id":"../../release/x","title":"A path"},
             {"id":12345,"title":"A number"},{"title":"No id"},{"id":")" + b + R"(","title":"Kept"}]})")
        << "" << qint64(6) << QStringList{QStringLiteral("caa:") + QLatin1String(b) + QStringLiteral(" | Kept | ")};
    // An empty title and a list element that is no object are skipped without spoiling the rest.
    // The kept title loses its outer blanks, and the control character with the blanks after it
    // shrinks to one blank. A credit that is no list leaves the artist empty.
    QTest::newRow("no title, no credit, not an object")
        << QByteArray(R"({"count":3,"release-groups":[{"id":")" + a + R"(","title":""},"a string",
             {"id":")" + b + R"(","title":"  Spaced\u0001  out ","artist-credit":"nobody"}]})")
        << "" << qint64(3) << QStringList{QStringLiteral("caa:") + QLatin1String(b) + QStringLiteral(" | Spaced out | ")};
    QTest::newRow("count as a string") << QByteArray(R"({"count":"42","release-groups":[]})") << "" << qint64(42)
                                       << QStringList{};
    // Without a count the reader reports 1, as many groups as the list holds.
    QTest::newRow("count missing") << QByteArray(R"({"release-groups":[{"id":")" + b + R"(","title":"T"}]})") << ""
                                   << qint64(1) << QStringList{QStringLiteral("caa:") + QLatin1String(b) + QStringLiteral(" | T | ")};
    // A negative total reads as 0 and does not make the answer a bad one.
    QTest::newRow("count out of bounds") << QByteArray(R"({"count":-5,"release-groups":[]})") << "" << qint64(0)
                                         << QStringList{};
    // 1e300 lies far beyond qint64, where a plain conversion from double would be undefined; it
    // has to read as 0.
    QTest::newRow("count not whole") << QByteArray(R"({"count":1e300,"release-groups":[]})") << "" << qint64(0)
                                     << QStringList{};
    // A JSON object with an error is the service's own refusal and gets a cause different from a
    // body that cannot be read.
    QTest::newRow("an error object") << QByteArray(R"({"error":"Invalid query","help":"For usage, please see: https://musicbrainz.org/development/mmd"})")
                                     << "Refused" << qint64(0) << QStringList{};
    // The list must be an array. Although the count here is readable, a bad answer reports 0.
    QTest::newRow("no list") << QByteArray(R"({"count":1,"release-groups":{"id":"x"}})") << "BadAnswer" << qint64(0)
                             << QStringList{};
    QTest::newRow("an HTML page") << recorded(QStringLiteral("caa-404-no-cover.html")) << "BadAnswer" << qint64(0)
                                  << QStringList{};
    // The brackets balance, so this is well-formed JSON with an array where one belongs. Only its
    // depth, 40 arrays inside the object, makes it a bad answer.
    QTest::newRow("nested too deep") << (QByteArray(R"({"release-groups":)") + QByteArray(40, '[') + QByteArray(40, ']') + '}')
                                     << "BadAnswer" << qint64(0) << QStringList{};
}

// The entries are compared even when an error is expected, so a refused answer must also come back
// with an empty list.
void TestMusicBrainz::searchAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(qint64, reported);
    QFETCH(QStringList, entries);
    const Catalogue::ParsedAnswer answer = Catalogue::parseMusicBrainzAnswer(body);
    // Cause, flag and text have to agree: a good answer has neither cause nor text, a failed one
    // has both.
    QCOMPARE(answer.errorCause, error);
    QCOMPARE(answer.ok, error.isEmpty());
    QCOMPARE(answer.errorText.isEmpty(), error.isEmpty());
    QCOMPARE(answer.reported, reported);
    QStringList read;
    for (const Catalogue::LiveEntry& entry : answer.entries) {
        read.append(described(entry));
    }
    QCOMPARE(read, entries);
}

// Each row gives a listing, the base address the user set, the expected verdict and three
// addresses by size. An empty string marks a slot that must stay empty.
void TestMusicBrainz::listings_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QUrl>("userBase");
    QTest::addColumn<ListingRead>("read");
    QTest::addColumn<QStringList>("urls"); // small, medium, large; empty where none is kept

    QTest::newRow("modern, https") << recorded(QStringLiteral("caa-release-1200-https.json")) << QUrl() << ListingRead::Front
                                   << QStringList{Caa05 + QStringLiteral("-250.jpg"), Caa05 + QStringLiteral("-500.jpg"), Caa05 + QStringLiteral("-1200.jpg")};
    // An http address on one of the archive's hosts is kept and rewritten to https, not dropped.
    QTest::newRow("modern, http made https") << recorded(QStringLiteral("caa-release-1200-http.json")) << QUrl()
                                             << ListingRead::Front
                                             << QStringList{Caa73 + QStringLiteral("-250.jpg"), Caa73 + QStringLiteral("-500.jpg"), Caa73 + QStringLiteral("-1200.jpg")};
    // No 1200 px thumbnail, and the original is never taken in its place.
    QTest::newRow("older, small and large only") << recorded(QStringLiteral("caa-release-small-large-only.json")) << QUrl()
                                                 << ListingRead::Front
                                                 << QStringList{CaaC9 + QStringLiteral("-250.jpg"), CaaC9 + QStringLiteral("-500.jpg"), QString()};
    QTest::newRow("a missing cover's HTML page") << recorded(QStringLiteral("caa-404-no-cover.html")) << QUrl()
                                                 << ListingRead::BadAnswer << QStringList{QString(), QString(), QString()};

    // A complete image on the right host that is just not a front. A row expecting NoFront from it
    // therefore fails if the reader takes the first image it meets.
    const QByteArray back = R"({"types":["Back"],"front":false,"image":"http://coverartarchive.org/release/r/2.jpg",
        "thumbnails":{"250":"http://coverartarchive.org/release/r/2-250.jpg","500":"http://coverartarchive.org/release/r/2-500.jpg","1200":"http://coverartarchive.org/release/r/2-1200.jpg"}})";
    QTest::newRow("no front image") << QByteArray(R"({"images":[)" + back + R"(]})") << QUrl() << ListingRead::NoFront
                                    << QStringList{QString(), QString(), QString()};
    // An empty list is still a well-formed listing, so the verdict is NoFront, unlike the rows
    // below whose list is missing.
    QTest::newRow("no images") << QByteArray(R"({"images":[],"release":"https://musicbrainz.org/release/r"})") << QUrl()
                               << ListingRead::NoFront << QStringList{QString(), QString(), QString()};
    // With no "front" mark, the type list decides, even if it names more than the front. The key
    // "small" serves as the 250 px picture, and the missing 500 leaves its slot empty instead of
    // borrowing a neighbour.
    QTest::newRow("front only by its type")
        << QByteArray(R"({"images":[)" + back + R"(,{"types":["Front","Booklet"],"image":"x",
             "thumbnails":{"small":"http://coverartarchive.org/release/r/1-250.jpg","1200":"https://coverartarchive.org/release/r/1-1200.jpg"}}]})")
        << QUrl() << ListingRead::Front
        << QStringList{QStringLiteral("https://coverartarchive.org/release/r/1-250.jpg"), QString(),
                       QStringLiteral("https://coverartarchive.org/release/r/1-1200.jpg")};
    // The mark outranks both the type and the order in the list: the second image wins although
    // the first is typed as a front.
    QTest::newRow("marked front before typed front")
        << QByteArray(R"({"images":[{"types":["Front"],"front":false,"thumbnails":{"250":"https://coverartarchive.org/a-250.jpg"}},
             {"types":["Medium"],"front":true,"thumbnails":{"250":"https://coverartarchive.org/b-250.jpg"}}]})")
        << QUrl() << ListingRead::Front
        << QStringList{QStringLiteral("https://coverartarchive.org/b-250.jpg"), QString(), QString()};
    // Only the JSON value true counts as the mark, and this image has no type to fall back on.
    QTest::newRow("front as a string is not front")
        << QByteArray(R"({"images":[{"front":"true","thumbnails":{"250":"https://coverartarchive.org/a-250.jpg"}}]})") << QUrl()
        << ListingRead::NoFront << QStringList{QString(), QString(), QString()};
    // Hosts below archive.org pass at any depth, and scheme and host are matched without regard to
    // case. The scheme is rewritten, while the host keeps its spelling.
    QTest::newRow("storage hosts")
        << QByteArray(R"({"images":[{"front":true,"thumbnails":{"250":"http://ia800100.us.archive.org/5/items/mbid-x/x_thumb250.jpg",
             "500":"https://ia601.ca.archive.org/x_thumb500.jpg","1200":"HTTP://Archive.org/download/mbid-x/x_thumb1200.jpg"}}]})")
        << QUrl() << ListingRead::Front
        << QStringList{QStringLiteral("https://ia800100.us.archive.org/5/items/mbid-x/x_thumb250.jpg"),
                       QStringLiteral("https://ia601.ca.archive.org/x_thumb500.jpg"),
                       QStringLiteral("https://Archive.org/download/mbid-x/x_thumb1200.jpg")};
    // The host itself decides: the archive's name in the path, or at the front of a longer host
    // name, does not count. One usable thumbnail is enough for Front.
    QTest::newRow("foreign hosts dropped, not upgraded")
        << QByteArray(R"({"images":[{"front":true,"thumbnails":{"250":"http://evil.example/coverartarchive.org-250.jpg",
             "500":"https://archive.org.evil.example/x-500.jpg","1200":"https://coverartarchive.org/ok-1200.jpg"}}]})")
        << QUrl() << ListingRead::Front << QStringList{QString(), QString(), QStringLiteral("https://coverartarchive.org/ok-1200.jpg")};
    // Each address misses by one detail: a host name that ends alike but has no dot before it, a
    // port, and a scheme other than http or https. With no thumbnail left the front counts for
    // nothing, and the original picture is not used instead.
    QTest::newRow("only foreign hosts")
        << QByteArray(R"({"images":[{"front":true,"image":"https://coverartarchive.org/original.jpg",
             "thumbnails":{"250":"https://notarchive.org/x.jpg","500":"http://coverartarchive.org:8080/x.jpg","1200":"ftp://coverartarchive.org/x.jpg"}}]})")
        << QUrl() << ListingRead::NoFront << QStringList{QString(), QString(), QString()};
    // Values that are not strings are passed over one by one; they do not make the whole listing a
    // bad answer.
    QTest::newRow("thumbnails that are no addresses")
        << QByteArray(R"({"images":[{"front":true,"thumbnails":{"250":250,"500":null,"1200":["https://coverartarchive.org/x.jpg"]}}]})")
        << QUrl() << ListingRead::NoFront << QStringList{QString(), QString(), QString()};
    // A user-set base address serves its own pictures, on http too.
    QTest::newRow("a stand-in's own addresses")
        << QByteArray(R"({"images":[{"front":true,"thumbnails":{"250":"http://127.0.0.1:8080/r/1-250.jpg","500":"http://127.0.0.1:9090/r/1-500.jpg"}}]})")
        << QUrl(QStringLiteral("http://127.0.0.1:8080/")) << ListingRead::Front
        << QStringList{QStringLiteral("http://127.0.0.1:8080/r/1-250.jpg"), QString(), QString()};
    // An object in place of the image list is a bad answer, even with a front mark inside it.
    QTest::newRow("no image list") << QByteArray(R"({"images":{"front":true}})") << QUrl() << ListingRead::BadAnswer
                                   << QStringList{QString(), QString(), QString()};
    // The outermost value must be an object; a proper listing wrapped in an array is not looked
    // for.
    QTest::newRow("not an object") << QByteArray(R"([{"images":[]}])") << QUrl() << ListingRead::BadAnswer
                                   << QStringList{QString(), QString(), QString()};
}

void TestMusicBrainz::listings()
{
    QFETCH(QByteArray, body);
    QFETCH(QUrl, userBase);
    QFETCH(ListingRead, read);
    QFETCH(QStringList, urls);
    // Catches a recording that could not be opened, which would otherwise reach the reader as an
    // empty body.
    QVERIFY(!body.isEmpty());
    Catalogue::LiveEntry entry;
    entry.source = Catalogue::sourceId(u"musicbrainz");
    QCOMPARE(Catalogue::readCoverArtListing(body, coverArtRule(userBase), &entry), read);
    // The index is shared with entry.pictures: slot 0 is the 250 px box, slot 1 the 500 and slot 2
    // the 1200.
    const int boxes[3] = {250, 500, 1200};
    QStringList kept;
    for (int size = 0; size < 3; ++size) {
        // The entry started empty, and a listing adds at most one candidate to a slot.
        QVERIFY(entry.pictures[size].size() <= 1);
        kept.append(entry.pictures[size].isEmpty() ? QString() : entry.pictures[size].first().url);
        for (const Catalogue::PictureCandidate& candidate : entry.pictures[size]) {
            QCOMPARE(candidate.source, Catalogue::sourceId(u"musicbrainz"));
            QCOMPARE(candidate.box, boxes[size]);
            // The listing tells the box a thumbnail fits in, not its true measures, so width and
            // height stay 0.
            QCOMPARE(candidate.width, 0);
            QCOMPARE(candidate.height, 0);
        }
    }
    QCOMPARE(kept, urls);
}

// The steps build on one another through the same entry, so this test has no table: first two
// answers that must leave the entry alone, then one that must replace its pictures.
void TestMusicBrainz::onlyAFrontChangesTheEntry()
{
    Catalogue::LiveEntry entry;
    entry.source = Catalogue::sourceId(u"musicbrainz");
    entry.pictures[2].append(Catalogue::PictureCandidate{QStringLiteral("https://coverartarchive.org/earlier-1200.jpg"), 0, 0,
                                                         Catalogue::sourceId(u"musicbrainz"), 1200});
    const Catalogue::PictureRule rule = coverArtRule();
    QCOMPARE(Catalogue::readCoverArtListing(recorded(QStringLiteral("caa-404-no-cover.html")), rule, &entry),
             ListingRead::BadAnswer);
    QCOMPARE(Catalogue::readCoverArtListing(R"({"images":[]})", rule, &entry), ListingRead::NoFront);
    // Neither the bad answer nor the listing without images may have removed or added a candidate.
    QCOMPARE(entry.pictures[2].size(), 1);
    QCOMPARE(entry.pictures[2].first().url, QStringLiteral("https://coverartarchive.org/earlier-1200.jpg"));
    // The older listing has no 1200 px picture: the earlier one does not stay beside its others.
    QCOMPARE(Catalogue::readCoverArtListing(recorded(QStringLiteral("caa-release-small-large-only.json")), rule, &entry),
             ListingRead::Front);
    QCOMPARE(entry.pictures[0].size(), 1);
    QCOMPARE(entry.pictures[1].size(), 1);
    QVERIFY(entry.pictures[2].isEmpty());
    // An entry is needed only for a front. An object without an image list is refused before the
    // null pointer could matter.
    QCOMPARE(Catalogue::readCoverArtListing("{}", rule, nullptr), ListingRead::BadAnswer);
}

// The tests need no window system, so a core application is enough and they run without a display.
QTEST_GUILESS_MAIN(TestMusicBrainz)
#include "tst_musicbrainz.moc"
