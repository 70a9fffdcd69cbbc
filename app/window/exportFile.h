#pragma once
// Saving what the program exports (the usage data, a room's history as text or picture):
// the save dialog, the question before an existing file is replaced, and the bytes
// written whole, private to the user; a link found at the place is replaced, never
// followed. A failure is told to the operator.
#include <QByteArray>
#include <QString>

class QWidget;

// (owner, dialog title, initial folder, filter, default extension, proposed file, bytes)
// -> the path written, "" when the operator cancelled or the write failed (told).
QString saveExport(QWidget* owner, const QString& title, const QString& folder, const QString& filter,
                   const QString& defExt, const QString& proposed, const QByteArray& bytes);

// The bytes in a new file private to the user that then takes the path's place; false
// with error when it could not be written (the path is left as it was).
bool writePrivateFile(const QString& path, const QByteArray& bytes, QString& error);
