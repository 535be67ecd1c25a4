#pragma once

#include "PictureTransfer.h"

#include <QPointer>
#include <QStringList>

#include <functional>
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
    qint32 size() const { return qint32(m_urls.size()); }
    // Entries after the last one given (the next page of a search), fetched as the window allows.
    void append(const QStringList& urls);
    // Each download that ends runs `whenFinished` while `context` lives; never inside the object's own
    // calls.
    void onFinished(QObject* context, std::function<void()> whenFinished);
    // The outcome of entry `number` (from 1) once its download has ended, without waiting or taking
    // it; nothing while it runs or was never started.
    const JacketeerCore::DownloadResult* finished(qint32 number) const;
    // Waits for the picture of entry `number` (from 1) as fetchPicture would; entries before it that
    // were not taken are given up.
    JacketeerCore::DownloadResult take(qint32 number);

private:
    void fillWindowFrom(qsizetype index);
    static void release(std::unique_ptr<JacketeerCore::Download>& download);

    QPointer<DownloadOwner> m_owner;
    QStringList m_urls;
    qsizetype m_window;
    qsizetype m_nextToStart = 0;
    std::map<qsizetype, std::unique_ptr<JacketeerCore::Download>> m_pending; // by index
    QPointer<QObject> m_context;
    std::function<void()> m_whenFinished;
};

} // namespace pictures
