/*
 * Copies five of modMain's values into constants during static initialisation, before main() runs,
 * and reset() writes them back. A value added to reset() needs such a constant too.
 */
#include "ProgramState.h"

#include "ProgramFacts.h"
#include "Toolkit.h"
#include "dialogs/OpenAddress.h"
#include "modMain.h"

namespace {

// modMain's values as the process started with them, taken before any test changes one.
const bool startSilentMode = modMain::blnSilentMode;
const qint32 startPageLimit = modMain::lngPageLimit;
const bool startBusy = modMain::blnBusy;
const int startExitStatus = modMain::exitStatus;
const qint32 startThumbnailPrefetch = modMain::lngThumbnailPrefetch;

} // namespace

namespace ProgramState {

void reset()
{
    modMain::blnSilentMode = startSilentMode;
    modMain::lngPageLimit = startPageLimit;
    modMain::blnBusy = startBusy;
    modMain::exitStatus = startExitStatus;
    modMain::lngThumbnailPrefetch = startThumbnailPrefetch;
    // An empty function replaces whatever a test installed, so no handler keeps pointing at a
    // finished test's objects.
    Toolkit::setMessageBoxHandler({});
    Toolkit::setSaveDialogHandler({});
    ProgramFacts::setClock({});
    ProgramFacts::setProgramArguments(QStringLiteral("/usr/bin/jacketeer"), {});
    OpenAddress::setHandler({});
}

} // namespace ProgramState
