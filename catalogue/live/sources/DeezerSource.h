#pragma once

#include "Source.h"

namespace Catalogue {

const SourceDescription& deezerDescription();

// Deezer: albums, the same in every locale, asked in batches that page on through `index`.
class DeezerSource final : public Source {
public:
    explicit DeezerSource(SourceSettings settings);

    bool serves(const QString& searchIndex) const override;
    QList<QUrl> requests(const StoreQuery& query) const override;
    bool pages() const override { return true; }
    QUrl batchRequest(const StoreQuery& query, qint64 index, qint64 limit) const override;
    ParsedAnswer read(const QByteArray& body, const QString& searchIndex) const override;
};

ParsedAnswer parseDeezerAnswer(const QByteArray& body, const PictureRule& pictures);

} // namespace Catalogue
