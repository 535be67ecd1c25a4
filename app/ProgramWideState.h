#pragma once

// The program-wide state: what the command line and the options set, and whether a command runs.

#include <QtGlobal>

namespace modMain {

inline bool blnSilentMode = false;
inline qint32 lngPageLimit = 0;
// An interactive query or a save runs, or a secondary window is open.
inline bool blnBusy = false;
// The status the process ends with when the program ends by itself.
inline int exitStatus = 0;
// How many small pictures the result loop fetches at once, the one it shows next included.
inline qint32 lngThumbnailPrefetch = 6;

} // namespace modMain
