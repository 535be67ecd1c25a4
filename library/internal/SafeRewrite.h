#pragma once

// A user's file changed only as a whole new file beside it, renamed over it once complete.

#include "CoverSaving.h"

#include <QString>

#include <functional>

namespace Library {

// Why `path` (an existing file, or a file to be made in an existing folder) cannot be written: the
// file or its folder is read-only. Empty when it can. A file or folder that nobody may write is
// read-only to every user, the superuser too, since that is what its owner said.
QString writeBlocker(const QString& path);

// Copies `path` to a new file beside it, makes sure of room for the copy to grow by `growth` bytes,
// lets `edit` change the copy, makes it durable with the original's mode, and renames it over the
// original. On any failure the original is untouched, the copy removed, and `error` says why.
bool rewriteFile(const QString& path, qint64 growth,
                 const std::function<bool(const QString& copy, QString* error)>& edit, const RewriteHook& hook,
                 QString* error);

// The name of the copy a rewrite of `path` makes: hidden, beside it, so a scan never reads it.
QString rewriteCopyName(const QString& path);

} // namespace Library
