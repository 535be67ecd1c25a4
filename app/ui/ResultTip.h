#pragma once

#include <JacketeerCore/Records.h>

#include <QString>

// The texts of the tip that tells what a result entry is.

// "Information about " + the entry's key + " (" + the identifier + ")".
QString resultTipTitle(const QString& key, const JacketeerCore::AWSItem& item);
// Nine lines joined by CR LF: the item's title, artist and product group, then its picture sizes.
QString resultTipText(const JacketeerCore::AWSItem& item);
