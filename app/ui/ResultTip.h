#pragma once

#include <JacketeerCore/Records.h>

#include <QString>

// The texts of the tip that tells what a result entry is.

// "Information about " + the entry's key + " (" + the identifier + ")".
QString resultTipTitle(const QString& key, const JacketeerCore::AWSItem& item);
// Lines joined by CR LF: the item's title, artist and product group, then its picture sizes, one
// line a size tier.
QString resultTipText(const JacketeerCore::AWSItem& item);
