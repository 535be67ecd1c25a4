/*
 * Exports marked symbols when JACKETEERCORE_LIBRARY is defined, otherwise imports them.
 */
#pragma once

#include <QtGlobal>

#if defined(JACKETEERCORE_LIBRARY)
#define JACKETEERCORE_EXPORT Q_DECL_EXPORT
#else
#define JACKETEERCORE_EXPORT Q_DECL_IMPORT
#endif
