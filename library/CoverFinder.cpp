#include "CoverFinder.h"

#include "LiveStore.h"

namespace Library {

QString outcomeKey(Outcome outcome)
{
    switch (outcome) {
    case Outcome::HasCover:
        return QStringLiteral("has-cover");
    case Outcome::Found:
        return QStringLiteral("found");
    case Outcome::Confirmed:
        return QStringLiteral("confirmed");
    case Outcome::NeedsLook:
        return QStringLiteral("needs-look");
    case Outcome::NotFound:
        return QStringLiteral("not-found");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

struct CoverFinder::Private {
    Private(const Catalogue::LiveOptions& options, FinderSettings settings)
        : store(options)
        , settings(std::move(settings))
    {
    }
    Catalogue::LiveStore store;
    FinderSettings settings;
};

CoverFinder::CoverFinder(const Catalogue::LiveOptions& options, FinderSettings settings)
    : d(std::make_unique<Private>(options, std::move(settings)))
{
}

CoverFinder::~CoverFinder() = default;

bool CoverFinder::open(QString* error)
{
    return d->store.open(error);
}

QString CoverFinder::outcomesFile() const
{
    return {};
}

Lookup CoverFinder::find(const Album&)
{
    Lookup lookup;
    lookup.outcome = Outcome::Failed;
    lookup.reason = QStringLiteral("Looking albums up is not available yet.");
    return lookup;
}

QByteArray CoverFinder::fetchPicture(const FoundCover&, QString* error)
{
    *error = QStringLiteral("Downloading a found cover is not available yet.");
    return {};
}

void CoverFinder::keepChoice(const Album&, const FoundCover&) {}

void CoverFinder::stop()
{
    d->store.stop();
}

void CoverFinder::resume()
{
    d->store.resume();
}

} // namespace Library
