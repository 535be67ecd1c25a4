#include "SilentSave.h"

#include "Toolkit.h"
#include "modMain.h"
#include "pictures/DownloadToFile.h"
#include "pictures/PictureTransfer.h"

#include <JacketeerCore/clsMain.h>

#include <QFileInfo>
#include <QPointer>

namespace covers {

bool saveCoverSilently(JacketeerCore::clsMain& core, const QString& fileName, const SizeWish& wish,
                       pictures::DownloadOwner& owner, const std::function<bool()>& stopped)
{
    // Every download is a wait: the search object and the owner may be gone after it.
    const QPointer<JacketeerCore::clsMain> search(&core);
    const QPointer<pictures::DownloadOwner> downloads(&owner);
    const qint32 lastItem = qMin(core.Item(0).lngLargeImageHeight, core.DeliveredItemCount());
    for (qint32 n = 1; n <= lastItem; ++n) {
        if (pictureOfSize(*search, n, qint32(ThumbnailTier)).url.isEmpty() || fileName.isEmpty())
            continue;
        if (QFileInfo::exists(fileName)) {
            modMain::InformUser(
                QStringLiteral("A file with the same name as the specified filename for the cover "
                               "already exists. The cover was not saved."),
                Toolkit::Exclamation, QStringLiteral("Warning"));
            break;
        }
        const qint32 size = chooseSize(*search, n, wish);
        if (size == 0)
            break;
        // A silent run never replaces a file, not even one that appears during the download.
        const pictures::SaveOutcome outcome =
            pictures::DownloadToFile(*downloads, pictureOfSize(*search, n, size).url, fileName);
        if (!search || !downloads)
            return false;
        if (outcome.saved)
            return true;
        if (stopped())
            return false;
        // Every further picture would meet the same folder or disk: one line says why, and the loop ends.
        if (outcome.fileFailed) {
            modMain::InformUser(
                QStringLiteral("The cover could not be saved as \"%1\": %2.").arg(fileName, outcome.reason),
                Toolkit::Critical, QStringLiteral("Error"));
            break;
        }
        modMain::InformUser(
            QStringLiteral("An unknown error occurred while attempting to load the desired image."),
            Toolkit::Critical, QStringLiteral("Error"));
    }
    return false;
}

} // namespace covers
