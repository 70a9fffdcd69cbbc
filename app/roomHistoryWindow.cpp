/*
 * Builds a room's history window: a top-level window even when it has a parent, deleted when
 * closed, findable by object name and host property, and showing only a note.
 */
#include "app/roomHistoryWindow.h"

#include "events/eventRecorder.h"

#include <QLabel>
#include <QVBoxLayout>

roomHistoryWindow::roomHistoryWindow(const QString& host, eventRecorder* recorder, const QString& whyNone,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window), m_host(host), m_recorder(recorder)
{
    setObjectName(QStringLiteral("roomHistoryWindow"));
    setProperty("host", host);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History of %1").arg(host));
    auto* layout = new QVBoxLayout(this);
    // The note is empty when a recorder is given.
    auto* note = new QLabel(recorder ? QString() : whyNone, this);
    note->setObjectName(QStringLiteral("lblHistoryNote"));
    layout->addWidget(note);
    resize(900, 640);
}

roomHistoryWindow::~roomHistoryWindow() = default;
