#pragma once

/// \file clsMain.h
/// The catalogue query library: searches the product catalogue page by page and keeps the items found.

#include "CoreExport.h"
#include "Records.h"
#include "ServiceConfig.h"

#include <QObject>
#include <QString>

#include <memory>

namespace JacketeerCore {

class XmlDocument;
class ItemTable;
struct CoreFault;
struct InternalAccess;

/// \brief One catalogue search engine.
///
/// `Query` runs to completion on the caller's thread. While it waits for the network it keeps
/// the caller's event loop running, and it raises its signals synchronously on that thread, so
/// handlers connected to them run inside `Query` and may call `Cancel` and the read-only members.
///
/// Anything may run while `Query` waits, so it guards itself:
/// - A `Query` called while another runs on the same object is refused with
///   `QueryAlreadyRunning`; it raises no signal and leaves the running query as it was.
/// - An owner that releases the object while `Query` runs (from a handler, a timer, a window's
///   close) should call `Cancel` and release it with `deleteLater()`. Even a plain `delete` is
///   noticed: `Query` then returns 600 without touching the object or raising `Done`.
/// - An exception out of a handler of `WorkStarted`, `Progress` or `ProgressDataAvailable` ends the
///   query on its fault path (500); one out of a `Done` handler reaches the caller of `Query`.
class JACKETEERCORE_EXPORT clsMain : public QObject {
    Q_OBJECT

public:
    /// The status of a `Query` refused because another one runs on the same object.
    static constexpr qint32 QueryAlreadyRunning = 409;
    /// The most pages a query with a page limit of 0 reads.
    static constexpr qint32 MaxPagesWithoutLimit = 3200;

    explicit clsMain(QObject* parent = nullptr);
    ~clsMain() override;

    /// The first error the service reported in the most recent query (empty when none).
    JacketeerCore::AWSError AWSError() const;

    /// Asks a running `Query` to stop; it ends with status 600 at its next check.
    /// A call while no query runs is forgotten when the next query starts.
    void Cancel();

    /// An entry of the item table, counted from 1; a negative argument addresses the same entry
    /// as its absolute value. `Item(0)` returns the count record: its `lngLargeImageHeight` holds
    /// the number of entries. Entries never delivered by the service are empty.
    /// \throws std::out_of_range when no table exists or the entry lies outside it.
    AWSItem Item(qint32 lngItem) const;

    /// The number of leading entries that may hold data: every entry after it is empty, however
    /// many results the service claimed. 0 when no table exists. Lets a caller walk the results
    /// without visiting millions of empty entries.
    qint32 DeliveredItemCount() const;

    /// Searches the catalogue and returns a status code (see `StatusCodeDescription`).
    /// With a page limit of 0 at most `MaxPagesWithoutLimit` pages are read: a search that
    /// claims more ends as if that page limit had been given.
    /// \param strQueryString the keywords.
    /// \param strSubscriptionID the caller's subscription identifier of the service.
    /// \param strLocaleURL the domain of the service locale, such as "amazon.de".
    /// \param strMediaType the search index: "DVD", "Music" or "Software".
    /// \param lngNumberOfPagesToProcess the page limit: 0 reads every page, any other value at
    ///        most as many pages as its absolute value.
    qint32 Query(const QString& strQueryString, const QString& strSubscriptionID = configuredSubscriptionId(),
                 const QString& strLocaleURL = defaultLocaleDomain(),
                 const QString& strMediaType = QStringLiteral("Music"), qint32 lngNumberOfPagesToProcess = 0);

    /// The last unexpected fault inside the library (empty when none).
    JacketeerCore::RuntimeError RuntimeError() const;

    /// The fixed description of a status code; "Unknown error." for any code not produced here.
    QString StatusCodeDescription(qint32 lngStatusCode) const;

    /// The parse-error object of the most recent load, or null when there is no XML document.
    /// It stays owned by this object and is refilled by the next load.
    const XMLParseError* XMLError() const;

Q_SIGNALS:
    /// Raised exactly once per `Query` that ran, as its last step, with the code it returns.
    void Done(qint32 lngStatusCode);
    /// Raised before every page request, and once more as (1, total) when the totals are known.
    void Progress(qint32 lngCurrentPage, qint32 lngTotalNumberOfPages);
    /// Raised once per query, when the totals are known and the item table exists.
    void ProgressDataAvailable();
    /// Raised once per query, after the previous results were cleared.
    void WorkStarted();

private:
    // What a loaded page leaves: its status, and the number of pages the query reads.
    struct PageOutcome {
        qint32 status = 200;
        qint32 totalPages = 1;
    };
    enum class WaitOutcome { Loaded, Cancelled, Destroyed };

    Q_DECL_HIDDEN qint32 runQuery(const QString& strQueryString, const QString& strSubscriptionID,
                                  const QString& strLocaleURL, const QString& strMediaType,
                                  qint32 lngNumberOfPagesToProcess);
    Q_DECL_HIDDEN qint32 ValidateQuery();
    Q_DECL_HIDDEN qint32 ParseResponse(qint32 lngPage);
    Q_DECL_HIDDEN WaitOutcome waitForDocument();
    Q_DECL_HIDDEN PageOutcome handleLoadedPage(qint32 page, qint32 pageLimit, qint32 totalPages);
    Q_DECL_HIDDEN PageOutcome readTotals(qint32 pageLimit);
    Q_DECL_HIDDEN void objXMLParser_OnReadyStateChange(int readyState);
    Q_DECL_HIDDEN void recordFault(const CoreFault& fault, qint32 step, const char* operation);
    Q_DECL_HIDDEN bool pump();

    std::unique_ptr<XmlDocument> objXMLParser;
    std::unique_ptr<ItemTable> udtItems;
    bool blnCancel = false;
    bool blnDocumentLoaded = false;
    bool blnImageFound = false;
    bool m_queryRunning = false;
    qint32 m_queryStep = 0; // where Query is, for the fault record
    JacketeerCore::AWSError udtAWSError;
    JacketeerCore::RuntimeError udtRuntimeError;

    friend struct InternalAccess;
};

/// Creates a new object for the programmatic identifier "JacketeerCore.clsMain", null for any other.
JACKETEERCORE_EXPORT std::unique_ptr<clsMain> CreateObject(const QString& progId);

} // namespace JacketeerCore
