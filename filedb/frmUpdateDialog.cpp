#include "filedb/frmUpdateDialog.h"

#include "filedb/depotrinHelpers.h"
#include "filedb/fileDatabaseCls.h"
#include "filedb/updateIndexPage.h"
#include "filedb/updateProgressText.h"
#include "filedb/updateReplyHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

using namespace depotrin;

namespace {

constexpr int fileTimerMs = 100;
constexpr int secTimerMs = 1000;
constexpr int responseTimeoutMs = 30000;
constexpr quint16 updatePort = 80;
// A repository's index pages are far below this; a server that sends more is broken or
// hostile, and every byte of a page is held in memory.
constexpr qsizetype maxIndexPage = 16 * 1024 * 1024;
// A file whose index line gives no size: the maker's largest files are a small part of this.
constexpr qint64 maxUnsizedDownload = qint64(256) * 1024 * 1024;
// Index lines read in one step: a step takes a few milliseconds at most.
constexpr int indexLinesPerStep = 2000;

const QString toLabel = QStringLiteral("Download to:            ");
const QString timeLeftLabel = QStringLiteral("Estimated Time Left: ");

QLabel* wrappedLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setFixedWidth(360);
    return l;
}

} // namespace

frmUpdateDialog::frmUpdateDialog(fileDatabaseCls& database, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_db(database)
{
    setWindowTitle(QStringLiteral("Check For Updates"));
    setModal(true);

    imDnld = new QLabel(this);
    imDnld->setFixedSize(36, 36);
    lblStatus = wrappedLabel(this);
    lblStatus->setMinimumHeight(2 * fontMetrics().lineSpacing());
    lblFromLocation = wrappedLabel(this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setTextVisible(false);
    lblProgress = wrappedLabel(this);
    lblToLocation = wrappedLabel(this);
    lblTransferRate = wrappedLabel(this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);

    auto* top = new QHBoxLayout;
    top->addWidget(imDnld, 0, Qt::AlignTop);
    top->addWidget(lblStatus, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lblFromLocation);
    layout->addWidget(ProgressBar1);
    layout->addWidget(lblProgress);
    layout->addWidget(lblToLocation);
    layout->addWidget(lblTransferRate);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    fileTimer = new QTimer(this);
    fileTimer->setInterval(fileTimerMs);
    secTimer = new QTimer(this);
    tmrWinsock = new QTimer(this);
    tmrWinsock->setInterval(responseTimeoutMs);
    tmrWinsock->setSingleShot(true);
    Winsock1 = new QTcpSocket(this);

    connect(cmdCancel, &QPushButton::clicked, this, &frmUpdateDialog::reject);
    connect(fileTimer, &QTimer::timeout, this, &frmUpdateDialog::refreshView);
    connect(fileTimer, &QTimer::timeout, this, &frmUpdateDialog::runUpdateStep);
    connect(secTimer, &QTimer::timeout, this, &frmUpdateDialog::onSecondTick);
    connect(tmrWinsock, &QTimer::timeout, this, &frmUpdateDialog::onResponseTimeout);
    connect(Winsock1, &QTcpSocket::connected, this, &frmUpdateDialog::onConnected);
    connect(Winsock1, &QTcpSocket::readyRead, this, &frmUpdateDialog::onReadyRead);
    connect(Winsock1, &QTcpSocket::disconnected, this, &frmUpdateDialog::onDisconnected);
    connect(Winsock1, &QTcpSocket::errorOccurred, this, &frmUpdateDialog::onSocketError);

    m_state = stStart;
    m_statusText.clear();
    fileTimer->start();
}

frmUpdateDialog::~frmUpdateDialog() { setUpdateCancelled(); }

void frmUpdateDialog::setUpdateCancelled()
{
    fileTimer->stop();
    secTimer->stop();
    tmrWinsock->stop();
    m_state = stCancelled;
    abortSocket();
    discardTempFile();
    unsetCursor();
}

void frmUpdateDialog::reject()
{
    // The close box cleans up exactly like the button: no socket, timer or partial file
    // outlives the dialog.
    setUpdateCancelled();
    QDialog::reject();
}

void frmUpdateDialog::refreshView()
{
    if (!m_viewDirty) return;
    m_viewDirty = false;
    lblFromLocation->setText(m_fromText);
    lblToLocation->setText(m_toText);
    lblProgress->setText(m_progressText);
    if (ProgressBar1->maximum() > 0) ProgressBar1->setValue(m_barValue);
}

void frmUpdateDialog::setPicture(const QString& key)
{
    m_picture = key;
    QStyle::StandardPixmap sp = QStyle::SP_ArrowDown;
    if (key == QLatin1String("error")) sp = QStyle::SP_MessageBoxCritical;
    else if (key == QLatin1String("alert")) sp = QStyle::SP_MessageBoxWarning;
    imDnld->setPixmap(style()->standardIcon(sp).pixmap(32, 32));
}

// A step that follows from a finished one runs as soon as the event loop is free, rather
// than at the next tick: a run over thousands of small files would otherwise spend most of
// its time waiting for ticks. The tick stays as the heartbeat of the machine.
void frmUpdateDialog::kickStep()
{
    if (m_stepQueued) return;
    m_stepQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_stepQueued = false;
            if (fileTimer->isActive()) runUpdateStep();
        },
        Qt::QueuedConnection);
}

void frmUpdateDialog::abortSocket()
{
    // Our own close must not look like the server's.
    const bool was = Winsock1->blockSignals(true);
    Winsock1->abort();
    Winsock1->blockSignals(was);
}

void frmUpdateDialog::connectToServer() { Winsock1->connectToHost(m_db.updateHostName(), updatePort); }

void frmUpdateDialog::runUpdateStep()
{
    const auto& table = fileDatabaseCls::locationTable();
    switch (m_state) {
    case stStart:
        setPicture(QStringLiteral("download"));
        secTimer->setInterval(secTimerMs);
        secTimer->stop();
        ProgressBar1->setRange(0, 1);
        ProgressBar1->setValue(0);
        lblFromLocation->clear();
        lblProgress->clear();
        lblToLocation->clear();
        lblTransferRate->clear();
        setCursor(Qt::WaitCursor);
        cmdCancel->setText(QStringLiteral("Cancel"));
        setWindowTitle(QStringLiteral("Checking For Updates"));
        m_queue.clear();
        m_refused.clear();
        m_indexReader.reset();
        m_locationIndex = 0;
        m_state = stNextClass;
        kickStep();
        break;

    case stNextClass: {
        ++m_locationIndex;
        if (m_locationIndex <= int(table.size())) {
            const fileLocationCls& loc = *table[m_locationIndex - 1];
            if (loc.interested && !loc.webDirectory.isEmpty() && loc.LocalDirectory().isEmpty()) {
                // Its folder could not be made when the database was created: fetching
                // anyway would drop the files into the working folder.
                m_statusText = QStringLiteral("no local folder for ") + loc.webDirectory;
                m_state = stFileError;
                kickStep();
            } else if (loc.interested && !loc.webDirectory.isEmpty()) {
                lblFromLocation->setText(QStringLiteral("Synchronizing folder ") + shortenLabel(loc.LocalDirectory()));
                lblStatus->setText(QStringLiteral("Checking for Updates at ") + shortenLabel(loc.webDirectory));
                lblToLocation->setText(toLabel);
                lblProgress->setText(timeLeftLabel);
                m_requestPath = loc.webDirectory.toLatin1();
                abortSocket();
                m_state = stIndexRequested;
                connectToServer();
            } else {
                kickStep();
            }
            break;
        }
        if (m_queue.isEmpty()) {
            ProgressBar1->setRange(0, 1);
            finishRun(QStringLiteral("Already Up to Date!"), QStringLiteral("OK"));
            break;
        }
        m_seconds = 0;
        m_receivedKB = 0;
        m_rate = 0;
        m_totalKB = 0;
        m_barValue = 0;
        m_progressText = lblProgress->text();
        for (const fileDownloadCls& f : m_queue) m_totalKB += f.filSize;
        // A total of 0 (no sizes on the pages) leaves the bar busy rather than full.
        ProgressBar1->setRange(0, int(qMin<qint64>(m_totalKB, INT_MAX)));
        ProgressBar1->setValue(0);
        lblStatus->clear();
        cmdCancel->setText(QStringLiteral("Cancel"));
        secTimer->start();
        fileTimer->start();
        m_state = stNextDownload;
        kickStep();
        break;
    }

    case stIndexRequested:
    case stFileRequested: break;

    case stIndexReceived:
        // A page of many lines is read over many steps, the event loop free between them.
        if (!m_indexReader)
            m_indexReader =
                std::make_unique<indexPageReader>(*table[m_locationIndex - 1], m_indexText, m_queue, m_refused);
        if (m_indexReader->step(indexLinesPerStep)) {
            const bool full = m_indexReader->queueFull();
            m_indexReader.reset();
            if (full) {
                m_queue.clear();
                m_statusText =
                    QStringLiteral("Updates Server lists more than %1 files to fetch").arg(maxFilesPerUpdate);
                m_state = stNetworkError;
            } else {
                m_state = stNextClass;
            }
        }
        kickStep();
        break;

    case stNextDownload: {
        if (m_queue.isEmpty()) {
            m_state = stComplete;
            kickStep();
            break;
        }
        const fileDownloadCls f = m_queue.takeFirst();
        m_fromText = QStringLiteral("Downloading ") + f.filName + QStringLiteral("...");
        m_toText = toLabel + shortenLabel(f.filDirectory);
        m_viewDirty = true;
        m_destinationFile = f.filDirectory + f.filName;
        m_requestPath = f.filUrl.toLatin1() + encodeUrlName(f.filName);
        m_tempPath = m_destinationFile + QStringLiteral(".tmp");
        m_bytesReceived = 0;
        m_maxBytes = f.filMaxBytes > 0 ? f.filMaxBytes : maxUnsizedDownload;
        m_state = stFileRequested;
        abortSocket();
        connectToServer();
        break;
    }

    case stComplete: finishRun(QStringLiteral("Download Complete."), QStringLiteral("Close")); break;
    case stNetworkError:
        setPicture(QStringLiteral("error"));
        finishRun(QStringLiteral("Download Error - ") + m_statusText, QStringLiteral("Close"));
        break;
    case stFileError:
        setPicture(QStringLiteral("error"));
        finishRun(QStringLiteral("File error - ") + m_statusText, QStringLiteral("Close"));
        break;
    case stSizeMismatch:
        setPicture(QStringLiteral("error"));
        finishRun(QStringLiteral("File size does not match."), QStringLiteral("Close"));
        break;

    default: break;
    }
}

void frmUpdateDialog::finishRun(const QString& status, const QString& caption)
{
    refreshView();
    unsetCursor();
    abortSocket();
    tmrWinsock->stop();
    secTimer->stop();
    fileTimer->stop();
    // Whatever ended the run, a partial download never stays behind.
    discardTempFile();
    cmdCancel->setText(caption);
    // A bar left busy by a total of 0 ends full like any other.
    if (ProgressBar1->maximum() == 0) ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(ProgressBar1->maximum());
    lblStatus->setText(m_refused.isEmpty() ? status : status + QLatin1Char('\n') + refusedNote());
    m_runOver = true;
    emit runFinished();
}

QString frmUpdateDialog::refusedNote() const
{
    if (m_refused.size() == 1) return QStringLiteral("Skipped unsafe file name: ") + m_refused.first();
    return QStringLiteral("Skipped %1 unsafe file names").arg(m_refused.size());
}

void frmUpdateDialog::onConnected()
{
    if (m_state != stFileRequested && m_state != stIndexRequested) return;
    if (m_state == stFileRequested) {
        m_tempFile.close();
        // Truncating takes the place of deleting a temporary file left by an earlier run.
        m_tempFile.setFileName(m_tempPath);
        if (!m_tempFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_statusText = m_tempFile.errorString();
            m_state = stFileError;
            abortSocket();
            kickStep();
            return;
        }
    }
    m_reply.start();
    m_indexText.clear();
    m_bytesReceived = 0;
    const QByteArray request =
        "GET " + m_requestPath + " HTTP/1.0\r\nHost: " + m_db.updateHostName().toLatin1() + "\r\n\r\n";
    if (Winsock1->write(request) != request.size()) {
        m_statusText = Winsock1->errorString();
        m_state = stNetworkError;
        abortSocket();
        kickStep();
        return;
    }
    tmrWinsock->start();
}

void frmUpdateDialog::onReadyRead()
{
    tmrWinsock->start();
    takeData(Winsock1->readAll());
}

void frmUpdateDialog::takeData(QByteArray data)
{
    if (data.isEmpty()) return;
    if (m_reply.pending()) {
        const replyHeaderReader::step step = m_reply.take(data);
        if (step == replyHeaderReader::tooLong) {
            requestFailed(stNetworkError, QStringLiteral("Updates Server reply header too long"));
            return;
        }
        if (step == replyHeaderReader::more) return;
        if (m_state == stFileRequested) {
            // A body can be no longer than its Content-length and than the index allows: a
            // length past that is refused before any of the body is taken, and a body that
            // runs past its length (or past 0, without one) as soon as it does.
            const qint64 length = replyContentLength(m_reply.header());
            if (length < 0 || length > m_maxBytes) {
                requestFailed(stSizeMismatch, QString());
                return;
            }
            m_maxBytes = length;
        }
        if (data.isEmpty()) return;
    }
    if (m_state == stIndexRequested) {
        if (m_indexText.size() + data.size() > maxIndexPage) {
            requestFailed(stNetworkError, QStringLiteral("Updates Server Index too large"));
            return;
        }
        m_indexText += data;
    } else if (m_state == stFileRequested) {
        if (data.size() > m_maxBytes - m_bytesReceived) {
            requestFailed(stSizeMismatch, QString());
            return;
        }
        if (m_tempFile.write(data) != data.size()) {
            requestFailed(stFileError, m_tempFile.errorString());
            return;
        }
        m_bytesReceived += data.size();
        showProgress(data.size());
    }
}

void frmUpdateDialog::onDisconnected() { socketClosed(); }

void frmUpdateDialog::socketClosed()
{
    tmrWinsock->stop();
    if (m_state != stFileRequested && m_state != stIndexRequested) {
        abortSocket();
        return;
    }
    // What arrived together with the close is part of the reply.
    takeData(Winsock1->readAll());
    abortSocket();
    if (m_state != stFileRequested && m_state != stIndexRequested) return; // failed on the way

    const QByteArray code = m_reply.header().mid(9, 3);
    if (!m_reply.header().startsWith("HTTP")) {
        m_statusText = QStringLiteral("Updates Server not responding");
        m_state = stNetworkError;
    } else if (code == "404") {
        m_statusText = QStringLiteral("Updates Server Index not found.");
        m_state = stNetworkError;
    } else if (code != "200") {
        m_statusText = QStringLiteral("Updates Server HTTP unexpected response ") + QString::fromLatin1(code);
        m_state = stNetworkError;
    } else if (m_reply.pending()) {
        // Closed before the header's empty line: nothing says where a body would begin or
        // how long it is, so nothing of it is a complete index page or file.
        m_statusText = QStringLiteral("Updates Server reply incomplete");
        m_state = stNetworkError;
    }

    if (m_state == stIndexRequested) {
        m_state = stIndexReceived;
    } else if (m_state == stFileRequested) {
        m_tempFile.close();
        if (m_tempFile.error() != QFileDevice::NoError) {
            // The last buffered bytes failed to reach the disk (a full disk, a size limit):
            // the count of bytes received no longer says what the file holds.
            m_statusText = m_tempFile.errorString();
            m_state = stFileError;
        } else if (replyContentLength(m_reply.header()) == m_bytesReceived) {
            // Only a complete file replaces the one in place, in one step.
            std::error_code ec;
            std::filesystem::rename(QFile::encodeName(m_tempPath).toStdString(),
                                    QFile::encodeName(m_destinationFile).toStdString(), ec);
            if (ec) {
                m_statusText = QString::fromLocal8Bit(ec.message());
                m_state = stFileError;
            } else {
                m_state = stNextDownload;
                m_tempPath.clear(); // it is the destination now
            }
        } else {
            m_state = stSizeMismatch;
        }
    }
    discardTempFile();
    kickStep();
}

void frmUpdateDialog::onSocketError(QAbstractSocket::SocketError error)
{
    // The server closing its end is how every reply ends; the close handler takes it.
    if (error == QAbstractSocket::RemoteHostClosedError) return;
    if (m_state != stFileRequested && m_state != stIndexRequested) return;
    tmrWinsock->stop();
    m_statusText = Winsock1->errorString();
    abortSocket();
    m_state = stNetworkError;
    kickStep();
}

void frmUpdateDialog::onResponseTimeout()
{
    if (m_state != stFileRequested && m_state != stIndexRequested) return;
    socketClosed();
    m_statusText = QStringLiteral("Connection Timout");
    m_state = stNetworkError;
    kickStep();
}

void frmUpdateDialog::onSecondTick()
{
    ++m_seconds;
    m_rate = m_receivedKB / m_seconds * (1000.0 / secTimer->interval());
    lblTransferRate->setText(transferRateText(m_rate));
}

void frmUpdateDialog::showProgress(qint64 chunkBytes)
{
    m_receivedKB += double(chunkBytes) / 1024;
    if (m_totalKB > 0) {
        if (m_receivedKB > m_totalKB) m_receivedKB = double(m_totalKB);
        m_barValue = int(qRound64(m_receivedKB));
    }
    m_progressText = progressText(m_receivedKB, double(m_totalKB), m_rate);
    m_viewDirty = true;
}

void frmUpdateDialog::requestFailed(int finalState, const QString& why)
{
    tmrWinsock->stop();
    m_statusText = why;
    m_state = finalState;
    abortSocket();
    kickStep();
}

void frmUpdateDialog::discardTempFile()
{
    if (m_tempFile.isOpen()) m_tempFile.close();
    if (!m_tempPath.isEmpty() && fileExists(m_tempPath)) QFile::remove(m_tempPath);
}
