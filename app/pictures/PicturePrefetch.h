#pragma once

#include "PictureTransfer.h"

#include <QPointer>
#include <QStringList>

#include <map>
#include <memory>

namespace pictures {

// The pictures of a list of addresses, fetched ahead of the one asked for next, up to `window` at
// a time: a network with a long round trip serves several at once. Only pictures not yet taken
// are held, at most `window` of them; what still runs when the object goes is aborted, and the
// owner's stop aborts them too.
class PicturePrefetch {
public:
    // `urls[i]` is the address of entry i + 1; an empty one has no picture to fetch.
    PicturePrefetch(DownloadOwner& owner, QStringList urls, qint32 window);
    ~PicturePrefetch();
    PicturePrefetch(const PicturePrefetch&) = delete;
    PicturePrefetch& operator=(const PicturePrefetch&) = delete;

    // The address of entry `number` (from 1).
    QString url(qint32 number) const { return m_urls.value(number - 1); }
    // Waits for the picture of entry `number` (from 1) as fetchPicture would; entries before it that
    // were not taken are given up.
    JacketeerCore::DownloadResult take(qint32 number);

private:
    void fillWindowFrom(qsizetype index);

    QPointer<DownloadOwner> m_owner;
    QStringList m_urls;
    qsizetype m_window;
    qsizetype m_nextToStart = 0;
    std::map<qsizetype, std::unique_ptr<JacketeerCore::Download>> m_pending; // by index
};

} // namespace pictures
