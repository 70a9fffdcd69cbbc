#pragma once
// The program's own version and pictures.
#include <QIcon>

// The project's version, from the top CMakeLists.txt (target vversion).
#ifndef VISTREL_VERSION_MAJOR
#error "VISTREL_VERSION_* come from the build (link vversion)"
#endif

constexpr int programMajor = VISTREL_VERSION_MAJOR;
constexpr int programMinor = VISTREL_VERSION_MINOR;
constexpr int programRevision = VISTREL_VERSION_PATCH;

QIcon programIcon();
// Toolbar pictures by button key: "new", "open", "save", "insert", "delete".
QIcon toolbarIcon(const QString& key);
