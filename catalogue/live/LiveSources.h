#pragma once

// What the live store and its sources share, one concern a header.
#include "AlbumMerge.h"     // the album key, twins, the merge and the picture choice
#include "LiveEntry.h"      // the sources' ids and the entries they give
#include "Ordering.h"       // the best match first, imitations last
#include "PictureHeaders.h" // a picture's size from its first bytes, a box's fitted size
#include "PictureRule.h"    // which picture addresses and redirects are followed
#include "SourceText.h"     // bounded JSON and cleaned text
