#pragma once

// Opening an address with the user's default program, behind one seam so a test sees the address
// without anything being opened.

#include <QUrl>

#include <functional>

namespace OpenAddress {

// Hands the address to the desktop; the outcome is not looked at.
void open(const QUrl& address);
// Tests take the addresses through this; an empty handler restores the desktop.
using Handler = std::function<void(const QUrl&)>;
void setHandler(Handler handler);

} // namespace OpenAddress
