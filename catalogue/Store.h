#pragma once

#include "CatalogueData.h"

#include <QList>
#include <QString>

namespace Catalogue {

// One page of a search as a store sees it, already checked by the protocol.
struct StoreQuery {
    QString locale;
    QString searchIndex;
    QString keywords;
    int page = 1; // from 1, ten items a page
};

struct StorePage {
    enum class Outcome {
        Found,        // totalResults and the page's items (none past the last page)
        ServiceError, // an error answer of the service: errorCode and errorMessage
        StoreFailed,  // the store itself broke: HTTP 500 with errorMessage
    };
    Outcome outcome = Outcome::Found;
    qint64 totalResults = 0;
    QList<Item> items;
    QString errorCode;
    QString errorMessage;
};

// Where the items of a search come from; the protocol writes whatever a store answers.
// page() is called on the server's worker threads, several at once.
class Store {
public:
    static constexpr int PageSize = 10;

    virtual ~Store() = default;
    virtual StorePage page(const StoreQuery& query) = 0;
};

// The SQLite catalogue: the sample or a catalogue file, searched with FTS5.
class IndexStore : public Store {
public:
    explicit IndexStore(const CatalogueIndex& index)
        : m_index(index)
    {
    }
    StorePage page(const StoreQuery& query) override;

private:
    const CatalogueIndex& m_index;
};

} // namespace Catalogue
