#pragma once
// The program's own version and pictures.
#include <QIcon>

#ifndef VISTREL_VERSION_MAJOR
#define VISTREL_VERSION_MAJOR 0
#define VISTREL_VERSION_MINOR 1
#define VISTREL_VERSION_PATCH 0
#endif

constexpr int programMajor = VISTREL_VERSION_MAJOR;
constexpr int programMinor = VISTREL_VERSION_MINOR;
constexpr int programRevision = VISTREL_VERSION_PATCH;

QIcon programIcon();
// Toolbar pictures by button key: "new", "open", "save", "insert", "delete".
QIcon toolbarIcon(const QString& key);
