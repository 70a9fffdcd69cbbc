#pragma once
// Symbols of the depotrin shared library that callers (the main program, tests) link to.
#include <QtCore/qglobal.h>

#if defined(DEPOTRIN_BUILDING)
#define DEPOTRIN_EXPORT Q_DECL_EXPORT
#else
#define DEPOTRIN_EXPORT Q_DECL_IMPORT
#endif
