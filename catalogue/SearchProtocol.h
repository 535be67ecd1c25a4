#pragma once

#include "Faults.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <string>

namespace Catalogue {

class CatalogueIndex;
class Store;

// An answer body in three parts so that large white-space padding never has to exist in memory.
struct Body {
    QByteArray head;
    qint64 padding = 0;
    QByteArray tail;

    size_t size() const;
    std::string slice(size_t offset, size_t length) const;
};

// A request's parameters, percent-decoded, in arrival order.
using Parameters = QList<QPair<QString, QString>>;
// The first value of a parameter, or a null QString.
QString firstValue(const Parameters& parameters, const QString& name);
// A parameter's value as the emulator shows it anywhere: the subscription identifier masked.
QString shownValue(const QString& key, const QString& value);

// A search as the protocol sees it, already taken off the wire.
struct SearchRequest {
    QString locale;     // from the path or the Host header
    QString host;       // host[:port] for picture addresses
    QString pathPrefix; // put before /images/ in picture addresses ("/SECRET"); usually empty
    QString userAgent;
    Parameters parameters;
    QString parameter(const QString& name) const; // first value, or a null QString
};

struct SearchAnswer {
    int status = 200;
    QByteArray contentType;
    Body body;
};

// The ItemSearch operation: checks a request and writes the answer; no sockets involved.
class SearchProtocol {
public:
    // Answers from the SQLite catalogue.
    SearchProtocol(const CatalogueIndex& index, QString subscriptionId);
    // Answers from any store, which must outlive the protocol.
    SearchProtocol(Store& store, QString subscriptionId);
    ~SearchProtocol();

    SearchAnswer answer(const SearchRequest& request, const ProtocolFaults& faults) const;

private:
    std::unique_ptr<Store> m_ownStore;
    Store* m_store = nullptr;
    QString m_subscriptionId;
};

} // namespace Catalogue
