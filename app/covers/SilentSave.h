#pragma once

// The silent run's save: the first item with a picture gives its cover to the file named on the
// command line, and every problem is told through modMain::InformUser. No widgets.

#include "CoverChoice.h"

#include <functional>

namespace pictures {
class DownloadOwner;
} // namespace pictures

namespace covers {

// Saves the cover of the first item of `core`'s result that has a picture into `fileName`,
// never replacing a file, with the downloads belonging to `owner`. After a download that saved
// nothing, `stopped` is asked whether the caller went away or closes: then the loop ends at once.
// True when the cover was saved.
bool saveCoverSilently(JacketeerCore::clsMain& core, const QString& fileName, const SizeWish& wish,
                       pictures::DownloadOwner& owner, const std::function<bool()>& stopped);

} // namespace covers
