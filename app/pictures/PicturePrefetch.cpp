/*
 * Keeps a sliding window of running or ended downloads in a map ordered by index. Nothing starts
 * at construction: `append` and `take` fill the window, and `take` also drops the entries before
 * its own. A callback reaches only downloads started after `onFinished` was called, so set it
 * first.
 */
#include "PicturePrefetch.h"

using JacketeerCore::Download;

namespace pictures {

PicturePrefetch::PicturePrefetch(DownloadOwner& owner, QStringList urls, qint32 window)
    : m_owner(&owner)
    , m_urls(std::move(urls))
    , m_window(qMax(window, 1))
{
}

PicturePrefetch::~PicturePrefetch()
{
    for (auto& [index, download] : m_pending)
        release(download);
}

// Ends a download nobody waits for; its end is nobody's news.
void PicturePrefetch::release(std::unique_ptr<Download>& download)
{
    // Disconnected first, so that the abort cannot run the callback.
    QObject::disconnect(download.get(), &Download::finished, nullptr, nullptr);
    download->abort();
}

void PicturePrefetch::append(const QStringList& urls)
{
    m_urls += urls;
    fillWindowFrom(m_nextToStart);
}

void PicturePrefetch::onFinished(QObject* context, std::function<void()> whenFinished)
{
    m_context = context;
    m_whenFinished = std::move(whenFinished);
}

const JacketeerCore::DownloadResult* PicturePrefetch::finished(qint32 number) const
{
    const auto found = m_pending.find(number - 1);
    // The pointer leads into the held download: it is good only until that entry is taken or given
    // up.
    return found != m_pending.end() && found->second->isFinished() ? &found->second->result() : nullptr;
}

void PicturePrefetch::fillWindowFrom(qsizetype index)
{
    // Never moves back, so the window starts no entry twice.
    m_nextToStart = qMax(m_nextToStart, index);
    while (qsizetype(m_pending.size()) < m_window && m_nextToStart < m_urls.size()) {
        if (!m_urls.at(m_nextToStart).isEmpty()) {
            std::unique_ptr<Download>& started = m_pending[m_nextToStart];
            started = startPictureDownload(m_owner, m_urls.at(m_nextToStart));
            // A download that cannot start ends from the event loop, after this call.
            if (m_whenFinished && m_context)
                QObject::connect(started.get(), &Download::finished, m_context, m_whenFinished);
        }
        ++m_nextToStart;
    }
}

JacketeerCore::DownloadResult PicturePrefetch::take(qint32 number)
{
    const qsizetype index = number - 1;
    // Nobody will take what lies behind: it would only hold a place in the window.
    while (!m_pending.empty() && m_pending.begin()->first < index) {
        release(m_pending.begin()->second);
        m_pending.erase(m_pending.begin());
    }
    // With a window of 3, take(5) starts indexes 4, 5 and 6; take(6) then adds only 7.
    fillWindowFrom(index);
    std::unique_ptr<Download> download;
    if (const auto found = m_pending.find(index); found != m_pending.end()) {
        download = std::move(found->second);
        m_pending.erase(found);
        QObject::disconnect(download.get(), &Download::finished, nullptr, nullptr);
    } else {
        // Reached for an empty address, a number outside the list or an entry already passed,
        // which is fetched anew.
        download = startPictureDownload(m_owner, m_urls.value(index));
    }
    return finishPictureDownload(std::move(download));
}

} // namespace pictures
