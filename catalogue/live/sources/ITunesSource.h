#pragma once

#include "Source.h"

namespace Catalogue {

const SourceDescription& iTunesDescription();

// The iTunes Search API: albums, films and applications, in every locale's store country.
class ITunesSource final : public Source {
public:
    explicit ITunesSource(SourceSettings settings);

    bool serves(const QString& searchIndex) const override;
    QList<QUrl> requests(const StoreQuery& query) const override;
    ParsedAnswer read(const QByteArray& body, const QString& searchIndex) const override;
    // Its refusals as too frequent can last up to an hour: asking again at once only prolongs them.
    bool coolsDownAfterThrottle() const override { return true; }
};

ParsedAnswer parseITunesAnswer(const QByteArray& body, const QString& searchIndex, const PictureRule& pictures);

// Older iTunes answers name pictures at http://isN.mzstatic.com; the same picture is at
// https://isN-ssl.mzstatic.com. Any other address is returned as it is.
QString secureArtworkUrl(const QString& url);

} // namespace Catalogue
