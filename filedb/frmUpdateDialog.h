#pragma once
// The modal "Check For Updates" dialog: walks the registered file classes, reads each
// one's index page from the update server over HTTP/1.0, queues what is missing or newer,
// then downloads the queue file by file into the local folders. The whole run is a state
// machine stepped by fileTimer and moved on by the events of one socket.
#include "filedb/depotrinExport.h"
#include "filedb/fileDownloadCls.h"
#include "filedb/updateReplyHeader.h"

#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTcpSocket>

#include <memory>

namespace depotrin {
class indexPageReader;
}

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class fileDatabaseCls;

class DEPOTRIN_EXPORT frmUpdateDialog : public QDialog {
    Q_OBJECT
public:
    enum updateState : int {
        stStart = 0,
        stFileRequested = 2,
        stIndexRequested = 3,
        stNextDownload = 4,
        stComplete = 5,
        stNetworkError = 6,
        stCancelled = 7,
        stFileError = 8,
        stSizeMismatch = 9,
        stNextClass = 10,
        stIndexReceived = 11,
    };

    explicit frmUpdateDialog(fileDatabaseCls& database, QWidget* owner = nullptr);
    ~frmUpdateDialog() override;

    void setUpdateCancelled();
    void runUpdateStep();

    int state() const { return m_state; }
    // Body bytes of the current download written so far.
    qint64 bytesReceived() const { return m_bytesReceived; }
    // True once the run has ended (up to date, complete or failed) and waits for the button.
    bool runOver() const { return m_runOver; }
    // Key of the picture beside the status: "download", "error" or "alert".
    QString pictureKey() const { return m_picture; }
    // Names from index pages that were refused as unsafe in this run.
    QStringList refusedNames() const { return m_refused; }

    QLabel* imDnld;
    QLabel* lblStatus;
    QLabel* lblFromLocation;
    QProgressBar* ProgressBar1;
    QLabel* lblProgress;
    QLabel* lblToLocation;
    QLabel* lblTransferRate;
    QPushButton* cmdCancel;
    QTimer* fileTimer;
    QTimer* secTimer;
    QTimer* tmrWinsock; // no data for this long after a request ends the run
    QTcpSocket* Winsock1;

signals:
    void runFinished();

public slots:
    // Cancel, Close, OK, Escape and the close box all end here.
    void reject() override;

private slots:
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onResponseTimeout();
    void onSecondTick();

private:
    void setPicture(const QString& key);
    void refreshView();
    void kickStep();
    void connectToServer();
    void abortSocket();
    void takeData(QByteArray data);
    void socketClosed();
    void showProgress(qint64 chunkBytes);
    // Ends the request and the run with a download (6) or file (8) error.
    void requestFailed(int finalState, const QString& why);
    void discardTempFile();
    void finishRun(const QString& status, const QString& caption);
    QString refusedNote() const;

    fileDatabaseCls& m_db;
    int m_state = stStart;
    bool m_runOver = false;
    bool m_stepQueued = false;
    QString m_statusText;
    int m_locationIndex = 0;
    QList<fileDownloadCls> m_queue;
    // The index page being read, a slice of lines a step.
    std::unique_ptr<depotrin::indexPageReader> m_indexReader;
    QStringList m_refused;
    QByteArray m_requestPath;
    depotrin::replyHeaderReader m_reply;
    QByteArray m_indexText;
    QString m_destinationFile;
    QString m_tempPath;
    QFile m_tempFile;
    qint64 m_bytesReceived = 0;
    // The most body bytes the current download may bring: the index's size with its
    // rounding, else a fixed bound; then no more than the reply's Content-length.
    qint64 m_maxBytes = 0;
    qint64 m_totalKB = 0;
    double m_receivedKB = 0;
    double m_rate = 0;
    int m_seconds = 0;
    QString m_picture;
    // What the per-file labels and the bar should show; pushed to the widgets on every
    // tick and at the end of the run, so that thousands of small files do not relayout
    // the dialog thousands of times.
    QString m_fromText, m_toText, m_progressText;
    int m_barValue = 0;
    bool m_viewDirty = false;
};
