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
    for (const auto& [index, download] : m_pending)
        download->abort();
}

void PicturePrefetch::fillWindowFrom(qsizetype index)
{
    m_nextToStart = qMax(m_nextToStart, index);
    while (qsizetype(m_pending.size()) < m_window && m_nextToStart < m_urls.size()) {
        if (!m_urls.at(m_nextToStart).isEmpty())
            m_pending[m_nextToStart] = startPictureDownload(m_owner, m_urls.at(m_nextToStart));
        ++m_nextToStart;
    }
}

JacketeerCore::DownloadResult PicturePrefetch::take(qint32 number)
{
    const qsizetype index = number - 1;
    // Nobody will take what lies behind: it would only hold a place in the window.
    while (!m_pending.empty() && m_pending.begin()->first < index) {
        m_pending.begin()->second->abort();
        m_pending.erase(m_pending.begin());
    }
    fillWindowFrom(index);
    std::unique_ptr<Download> download;
    if (const auto found = m_pending.find(index); found != m_pending.end()) {
        download = std::move(found->second);
        m_pending.erase(found);
    } else {
        download = startPictureDownload(m_owner, m_urls.value(index));
    }
    return finishPictureDownload(std::move(download));
}

} // namespace pictures
