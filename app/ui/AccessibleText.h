#pragma once

#include <JacketeerCore/Records.h>

#include <QString>

class QWidget;

// What a screen reader says about the program's controls.

// Gives the controls of a window (found by their object names) the accessible names and
// descriptions their captions do not say; a window calls it once its controls exist.
void describeForScreenReaders(QWidget* window);

// The accessible name of a result entry, whose thumbnail has no caption: "Title by Artist", or the
// title alone when the item names no artist.
QString resultEntryName(const JacketeerCore::AWSItem& item);
