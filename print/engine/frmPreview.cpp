/*
 * Shows a document one page at a time in a modal dialog and prints it on request. Every position
 * and size is given in twips and converted through m_scale. Run draws the current page and opens
 * the window. Each activation lays out the whole document behind an animated progress panel, and
 * each page change draws the page at full size into m_picNormal before LayoutPreview scales it to
 * the zoom. Engine calls run inside withLayout, which keeps the event loop turning for painting
 * and timers while input is dropped. Zoom is a percentage, or 0 to fit the page height, or -1 to
 * fit the width.
 */
#include "print/engine/frmPreview.h"

#include "print/engine/frmPrint.h"
#include "print/engine/zcLanguageTable.h"
#include "print/engine/zcLayoutEngine.h"
#include "print/engine/zcPrinter.h"
#include "print/engine/zcScreenScale.h"
#include "platform/messageBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <utility>

namespace {

// Gray border in twips around the sheet on each side; the fit modes subtract it twice from the
// available size.
constexpr int SheetMargin = 240;
// Height in twips of the toolbar strip; the scroll area starts this far down.
constexpr int ToolStripHeight = 435;

// Function-local static, so a single hook serves every preview window; when it is empty, Run uses
// the modal loop.
std::function<void(frmPreview&)>& showHook()
{
    static std::function<void(frmPreview&)> hook;
    return hook;
}

// The four frames of the progress panel's page animation, `size` pixels each.
QPixmap pageFrame(int f, QSize size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.fillRect(pm.rect().adjusted(0, 0, -1, -1), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    for (int line = 0; line <= f; ++line) p.drawLine(3, 4 + line * 5, pm.width() - 4, 4 + line * 5);
    return pm;
}

} // namespace

// SetCaptions must come after every control exists, because it fills the zoom list and arranges
// the whole toolbar.
frmPreview::frmPreview(QWidget* parent) : QDialog(parent), m_scale(this)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8);
    setFont(font);
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    resize(px(9300), px(6570));

    m_picControl = new QWidget(this);
    place(m_picControl, 0, 0, 8625, 375);
    lblView = new QLabel(QStringLiteral("View:"), m_picControl);
    place(lblView, 60, 90, 390, 195);
    cboZoom = new QComboBox(m_picControl);
    cboZoom->setEditable(true);
    cboZoom->setInsertPolicy(QComboBox::NoInsert);
    place(cboZoom, 600, 60, 1455, 315);
    // Makes a 315-twip square tool button at the given left edge of the toolbar.
    const auto arrow = [this](Qt::ArrowType type, int left, bool bar) {
        auto* b = new QToolButton(m_picControl);
        b->setArrowType(type);
        if (bar) b->setText(QStringLiteral("|"));
        place(b, left, 60, 315, 315);
        return b;
    };
    cmdStart = arrow(Qt::UpArrow, 2520, false);
    // The standard icon replaces the arrow, and the arrow type is cleared so the icon is what
    // shows.
    cmdStart->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    cmdStart->setArrowType(Qt::NoArrow);
    cmdPrevious = arrow(Qt::LeftArrow, 2880, false);
    cmdNext = arrow(Qt::RightArrow, 3240, false);
    cmdEnd = arrow(Qt::DownArrow, 3600, false);
    cmdEnd->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    cmdEnd->setArrowType(Qt::NoArrow);
    lblStatus = new QLabel(QStringLiteral("Page:"), m_picControl);
    place(lblStatus, 3960, 90, 420, 195);
    txtPage = new QLineEdit(m_picControl);
    place(txtPage, 4455, 60, 735, 315);
    lblTotal = new QLabel(QStringLiteral("/ 0"), m_picControl);
    place(lblTotal, 5280, 90, 645, 195);
    cmdGo = new QPushButton(QStringLiteral("Go"), m_picControl);
    place(cmdGo, 5640, 60, 315, 315);
    cmdPrint = new QPushButton(QStringLiteral("&Print ..."), m_picControl);
    place(cmdPrint, 6000, 60, 975, 315);
    cmdClose = new QPushButton(QStringLiteral("&Close"), m_picControl);
    place(cmdClose, 7080, 60, 855, 315);
    // Without autoDefault, Return in the page box or the zoom box runs only their own handlers and
    // no button is pressed with it.
    for (QPushButton* b : {cmdGo, cmdPrint, cmdClose}) b->setAutoDefault(false);

    picScroll = new QScrollArea(this);
    picScroll->setFrameShape(QFrame::NoFrame);
    // The holder keeps the size LayoutPreview gives it, so the scroll bars follow the page size
    // and not the viewport.
    picScroll->setWidgetResizable(false);
    picScroll->setBackgroundRole(QPalette::Dark);
    picScroll->setFocusPolicy(Qt::StrongFocus);
    m_picHold = new QWidget;
    m_picHold->setAutoFillBackground(false);
    m_picDoc = new QLabel(m_picHold);
    m_picDoc->setFocusPolicy(Qt::NoFocus);
    picScroll->setWidget(m_picHold);

    // A child of the scroll area, so it floats over the page; it stays hidden except while
    // Form_Activate lays the document out.
    picProgress = new QFrame(picScroll);
    picProgress->setFrameStyle(QFrame::Panel | QFrame::Raised);
    picProgress->setAutoFillBackground(true);
    place(picProgress, 3360, 360, 3375, 1095);
    m_imgPage = new QLabel(picProgress);
    place(m_imgPage, 240, 300, 300, 420);
    m_lblProgPage = new QLabel(QStringLiteral("Page:"), picProgress);
    place(m_lblProgPage, 960, 360, 1320, 345);
    m_lblProgTotal = new QLabel(QStringLiteral("0"), picProgress);
    place(m_lblProgTotal, 2400, 375, 765, 315);
    picProgress->hide();
    // Ticks only while withLayout lets events through, because the layout otherwise holds the
    // thread.
    m_tmrProgress = new QTimer(this);
    m_tmrProgress->setInterval(100);
    connect(m_tmrProgress, &QTimer::timeout, this, &frmPreview::tmrProgressTick);

    connect(cmdNext, &QToolButton::clicked, this, [this] { navigate(qint16(m_currentPage + 1)); });
    connect(cmdPrevious, &QToolButton::clicked, this, [this] { navigate(qint16(m_currentPage - 1)); });
    connect(cmdStart, &QToolButton::clicked, this, [this] { navigate(1); });
    connect(cmdEnd, &QToolButton::clicked, this, [this] { navigate(m_pageTotal); });
    connect(cmdGo, &QPushButton::clicked, this, &frmPreview::cmdGoClick);
    connect(txtPage, &QLineEdit::returnPressed, this, &frmPreview::cmdGoClick);
    connect(cboZoom, &QComboBox::activated, this, &frmPreview::zoomChosen);
    connect(cboZoom->lineEdit(), &QLineEdit::returnPressed, this, &frmPreview::zoomEntered);
    connect(cmdPrint, &QPushButton::clicked, this, &frmPreview::cmdPrintClick);
    // Clearing the document makes later activations, timer ticks and handlers do nothing; hiding
    // ends exec.
    connect(cmdClose, &QPushButton::clicked, this, [this] {
        if (refuseInput()) return;
        m_document = nullptr;
        hide();
    });
    SetCaptions(1200, false, 0);
}

frmPreview::~frmPreview() = default;

// Returns the previous hook, so a test can put it back afterwards.
frmPreview::ShowHook frmPreview::setShowHook(ShowHook hook) { return std::exchange(showHook(), std::move(hook)); }

template <class F>
void frmPreview::withLayout(F&& f)
{
    // While the engine lays the document out it lets the event loop run for the progress
    // panel; input waits until it is done, so no click reaches a half-laid-out document.
    m_inLayout = true;
    // Installed on the whole application because input goes to the child widgets, not to the
    // dialog itself.
    qApp->installEventFilter(this);
    QElapsedTimer since;
    since.start();
    // The engine calls this yield repeatedly; events are processed at most once every 50 ms, and
    // input events are excluded.
    zcLayoutEngine::setYield([&since] {
        if (since.elapsed() >= 50) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            since.restart();
        }
    });
    // The guard also runs when f throws a zcError, so a failed layout leaves no filter installed
    // and input open again.
    const auto done = qScopeGuard([this] {
        zcLayoutEngine::setYield({});
        qApp->removeEventFilter(this);
        m_inLayout = false;
    });
    f();
}

bool frmPreview::eventFilter(QObject* watched, QEvent* event)
{
    // Input that reached the queue before the layout began is dropped, not held over.
    if (m_inLayout && watched->isWidgetType() && (watched == this || isAncestorOf(static_cast<QWidget*>(watched)))) {
        // Only input aimed at this dialog or its descendants is swallowed; other windows keep
        // working.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel: return true;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// During layout the attempt is counted for InputDuringLayout and refused; otherwise input is
// refused only when there is no document, for example after Close.
bool frmPreview::refuseInput()
{
    if (m_inLayout) {
        ++m_inputDuringLayout;
        return true;
    }
    return !m_document;
}

// Example: frame (100,100) 1000×800 in area (0,0) 800×600. The size is cut to 800×600, the right
// edge 899 moves to 799 and the bottom 699 to 599, which gives (0,0) 800×600. Because the size
// never exceeds the area, the left and top checks cannot undo the first two moves.
QRect frmPreview::fitFrame(const QRect& frame, const QRect& area)
{
    QRect fit(frame.topLeft(), frame.size().boundedTo(area.size()));
    if (fit.right() > area.right()) fit.moveRight(area.right());
    if (fit.bottom() > area.bottom()) fit.moveBottom(area.bottom());
    if (fit.left() < area.left()) fit.moveLeft(area.left());
    if (fit.top() < area.top()) fit.moveTop(area.top());
    return fit;
}

// A frame whose center lies on no screen is fitted to the primary screen's work area. The margins
// are reset to -1, which no real frame has, so followFrame places the window at once.
void frmPreview::placeFrame(const QRect& frame)
{
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    m_wantedFrame =
        screen && !screen->availableGeometry().isEmpty() ? fitFrame(frame, screen->availableGeometry()) : frame;
    m_placedMargins = QMargins(-1, -1, -1, -1);
    followFrame();
}

// Example: wanted (100,100) 800×600 with frame margins 8, 31, 8, 8 sets the inside to (108,131)
// 784×561. The setGeometry call raises move and resize events that return here; with the margins
// unchanged they stop at the comparison.
void frmPreview::followFrame()
{
    // Qt places the inside of a window; its frame and title bar come from the window system,
    // which tells their size only once the window is shown. The inside is placed again
    // whenever the frame's size changed since the last placement, and only then, so that
    // the operator's own moves and sizes are left alone.
    if (m_wantedFrame.isEmpty() || windowState() != Qt::WindowNoState) return;
    const QRect inner = geometry();
    const QRect outer = frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    if (frame == m_placedMargins) return;
    m_placedMargins = frame;
    setGeometry(m_wantedFrame.marginsRemoved(frame));
}

// The frame's size can first become known on a move or a show, so both call followFrame.
void frmPreview::moveEvent(QMoveEvent* e)
{
    QDialog::moveEvent(e);
    followFrame();
}

void frmPreview::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    followFrame();
}

// With a hook set, Form_Activate is called directly because the deferred activation needs an event
// loop the hook may never run. The window is hidden after the hook either way.
void frmPreview::Run()
{
    loadWindow();
    if (showHook()) {
        show();
        Form_Activate();
        showHook()(*this);
        hide();
    } else {
        exec();
    }
    m_windowActive = false;
}

// Runs before the window is shown: the zoom goes back to 100 and the current page is drawn.
// Setting m_windowActive lets LayoutPreview show the page label.
void frmPreview::loadWindow()
{
    m_windowActive = true;
    if (m_currentPage == 0) m_currentPage = 1;
    m_zoomSetting = 100;
    Preview_Display(m_currentPage);
}

// Deferred with a zero timer so the layout runs after activation has finished. m_activating keeps
// the events processed inside Form_Activate from scheduling it again.
bool frmPreview::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate && isVisible() && !m_activating)
        QTimer::singleShot(0, this, &frmPreview::Form_Activate);
    return QDialog::event(e);
}

// Pages() lays out the whole document. If it throws, the message box is shown and m_pageTotal
// keeps its previous value; the panel is hidden and the status refreshed in both cases.
void frmPreview::Form_Activate()
{
    if (m_activating || !m_document || !isVisible()) return;
    m_activating = true;
    const auto done = qScopeGuard([this] { m_activating = false; });
    repaint();
    m_windowActive = true;
    if (m_currentPage == 0) m_currentPage = 1;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    m_frame = 0;
    m_imgPage->setPixmap(pageFrame(0, QSize(px(300), px(420))));
    // Centers the panel horizontally over the shown page, 240 twips from the top.
    picProgress->move((m_picDoc->width() - picProgress->width()) / 2 + m_picDoc->x(), px(240));
    picProgress->show();
    picProgress->raise();
    try {
        withLayout([this] {
            // Lets the panel paint before the layout starts.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            m_tmrProgress->start();
            m_pageTotal = m_document->Document().Pages();
        });
    } catch (const zcError& err) {
        platform::messageBox().show(this, err.Description(), windowTitle(), platform::mbOKOnly | platform::mbCritical);
    }
    picProgress->hide();
    m_tmrProgress->stop();
    Preview_Status();
}

// Shows the count of pages laid out so far in both the toolbar and the panel; m_frame cycles
// through 0 to 3.
void frmPreview::tmrProgressTick()
{
    if (!m_document) return;
    const qint16 laid = m_document->Document().PagesLaidOut();
    lblTotal->setText(QStringLiteral("/ %1").arg(laid));
    m_lblProgTotal->setText(QString::number(laid));
    m_imgPage->setPixmap(pageFrame(m_frame, QSize(px(300), px(420))));
    m_frame = (m_frame + 1) % 4;
}

// The page label is hidden while the page is drawn. A zcError from DrawPreviewPage passes to the
// caller; navigate catches it.
void frmPreview::Preview_Display(qint16 iPage)
{
    if (!m_document) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    m_picDoc->hide();
    withLayout([&] { m_document->DrawPreviewPage(m_picNormal, iPage, m_scale.TwipsPerPixel()); });
    Preview_Status();
    LayoutPreview();
}

void frmPreview::Preview_Status()
{
    // Start and Previous need a page before this one; Next and End need one after it.
    cmdStart->setEnabled(m_currentPage >= 2);
    cmdPrevious->setEnabled(m_currentPage > 1);
    cmdNext->setEnabled(m_currentPage < m_pageTotal);
    cmdEnd->setEnabled(m_currentPage < m_pageTotal);
    lblTotal->setText(QStringLiteral(" / %1").arg(m_pageTotal));
    lblTotal->setVisible(true);
    txtPage->setText(QString::number(m_currentPage));
    // Selects up to 5 characters, enough for any positive qint16 page number, so typing replaces
    // it.
    txtPage->setSelection(0, 5);
    txtPage->setEnabled(m_pageTotal > 1);
    cmdGo->setEnabled(m_pageTotal >= 2);
}

QSize frmPreview::ShownPageSize() const { return m_picDoc->size(); }

// Works in twips. In the fit modes, turning on one scroll bar shrinks the space and can make the
// other bar necessary. The loop repeats until a pass turns on no bar, and since each bar turns on
// at most once there are at most three passes. Example, fitting width in 9000×6000 with a
// 12240×15840 page: s=8520/12240, h≈11026>6000, so the vertical bar turns on. If it is 255 twips,
// the next pass uses W=8745, w=8265, and the loop stops.
void frmPreview::LayoutPreview()
{
    if (m_picNormal.isNull()) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    float W = float(tw(picScroll->width()));
    float H = float(tw(picScroll->height()));
    const float barH = float(tw(picScroll->horizontalScrollBar()->sizeHint().height()));
    const float barV = float(tw(picScroll->verticalScrollBar()->sizeHint().width()));
    // The page size in twips comes from the full-size image, which was drawn at TwipsPerPixel.
    const float pageW = float(m_picNormal.width()) * m_scale.TwipsPerPixel();
    const float pageH = float(m_picNormal.height()) * m_scale.TwipsPerPixel();
    bool hOn = false, vOn = false;
    float w = 0, h = 0;
    while (true) {
        const bool wasH = hOn, wasV = vOn;
        const float s = m_zoomSetting == 0    ? (H - 2 * SheetMargin) / pageH
                        : m_zoomSetting == -1 ? (W - 2 * SheetMargin) / pageW
                                              : m_zoomSetting / 100.0f;
        w = pageW * s;
        h = pageH * s;
        if (!hOn && w > W) {
            H -= barH;
            hOn = true;
        }
        if (!vOn && h > H) {
            W -= barV;
            vOn = true;
        }
        if (hOn == wasH && vOn == wasV) break;
    }
    m_ignoreChange = true;
    picScroll->setHorizontalScrollBarPolicy(hOn ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    picScroll->setVerticalScrollBarPolicy(vOn ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // At least 1 pixel each way, so scaled() never gets an empty size.
    const QSize shown(std::max(1, px(w)), std::max(1, px(h)));
    m_picDoc->setGeometry(px(SheetMargin), px(SheetMargin), shown.width(), shown.height());
    // Always scaled from the full-size image, so repeated zoom changes lose no quality.
    m_picDoc->setPixmap(QPixmap::fromImage(m_picNormal.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    m_picHold->resize(shown.width() + px(2 * SheetMargin), shown.height() + px(2 * SheetMargin));
    picScroll->horizontalScrollBar()->setValue(0);
    picScroll->verticalScrollBar()->setValue(0);
    m_ignoreChange = false;
    // Preview_Display hid the label; it is shown again only once the window is active.
    if (m_windowActive) m_picDoc->show();
}

void frmPreview::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // The scroll area is resized only when the inside is taller than 600 twips, which leaves it a
    // positive height below the 435-twip toolbar.
    if (windowState() & Qt::WindowMinimized) return;
    const int innerH = tw(height());
    if (innerH > 600) picScroll->setGeometry(0, px(ToolStripHeight), width(), height() - px(ToolStripHeight));
    // Only a normal window records its bounds, so a maximized size never replaces the saved one.
    if (isVisible() && windowState() == Qt::WindowNoState) {
        // The bounds of the whole window, frame included, as it is placed again.
        const QRect outer = frameGeometry();
        m_windowWidth = float(tw(outer.width()));
        m_windowHeight = float(tw(outer.height()));
        m_windowTop = float(tw(outer.y()));
        m_windowLeft = float(tw(outer.x()));
    }
    m_picControl->resize(width(), m_picControl->height());
    LayoutPreview();
    followFrame();
}

void frmPreview::closeEvent(QCloseEvent* e)
{
    // The close box only hides the window; Preview reads it and lets it go.
    e->accept();
    QDialog::closeEvent(e);
}

// The page is set before drawing, so an engine error still leaves m_currentPage at the requested
// page.
void frmPreview::navigate(qint16 page)
{
    if (refuseInput()) return;
    m_currentPage = page;
    try {
        Preview_Display(m_currentPage);
    } catch (const zcError& err) {
        platform::messageBox().show(this, err.Description(), windowTitle(), platform::mbOKOnly | platform::mbCritical);
    }
}

// Example: "2.6" rounds to 3. Text that is not a number, or a page outside 1 to PageTotal such as
// "0", is ignored.
void frmPreview::cmdGoClick()
{
    if (refuseInput()) return;
    const QString text = txtPage->text().trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok) return;
    const double page = std::nearbyint(v);
    if (page >= 1 && page <= m_pageTotal) navigate(qint16(page));
}

void frmPreview::zoomChosen(int index)
{
    if (m_ignoreChange || index < 0 || refuseInput()) return;
    // Item data is 100, 75, 50, 0 (fit height) or -1 (fit width), as set in SetCaptions.
    const float value = cboZoom->itemData(index).toFloat();
    if (value != m_zoomSetting) {
        m_zoomSetting = value;
        LayoutPreview();
    }
}

// LeadingValue reads the number at the start of the text, so "150%" gives 150, which is rewritten
// as "150 %". Values outside 0 to 200 are refused. The box then gets back the selected item's
// text, or the text for the current mode: items 3 and 4 are the two fit modes.
void frmPreview::zoomEntered()
{
    if (refuseInput()) return;
    const double v = frmPrint::LeadingValue(cboZoom->currentText());
    if (v > 0 && v <= 200) {
        m_ignoreChange = true;
        cboZoom->setEditText(QString::number(v) + QStringLiteral(" %"));
        m_ignoreChange = false;
        if (float(v) != m_zoomSetting) {
            m_zoomSetting = float(v);
            LayoutPreview();
        }
        return;
    }
    const int selected = cboZoom->currentIndex();
    const QString restored = selected >= 0         ? cboZoom->itemText(selected)
                             : m_zoomSetting == 0  ? cboZoom->itemText(3)
                             : m_zoomSetting == -1 ? cboZoom->itemText(4)
                                                   : QString::number(double(m_zoomSetting)) + QStringLiteral(" %");
    cboZoom->setEditText(restored);
}

// The options dialog has already asked the operator, so the job turns off the engine's own options
// prompt. Printing runs under withLayout, and the toolbar total is restored afterwards, even after
// an error.
void frmPreview::cmdPrintClick()
{
    if (refuseInput()) return;
    frmPrint dlg(this);
    dlg.setPrintOptionFlags(m_document->PrintOptions());
    dlg.setPageCurrent(m_currentPage);
    dlg.setPageMax(m_pageTotal);
    dlg.SetCaptions(qint16(m_languageOffset.toInt()), m_languageRev, m_languageCharset);
    dlg.Run();
    if (!dlg.PrintDoc()) return;
    lblTotal->setText(QStringLiteral("Printing..."));
    lblTotal->repaint();
    zcPrintJob job;
    job.StartPage = dlg.PageStart();
    job.EndPage = dlg.PageEnd();
    job.Copies = dlg.Copies();
    job.Collate = dlg.Collate();
    job.PrinterNumber = dlg.PrinterNumber();
    job.ShowPrintOptions = false;
    try {
        withLayout([&] { m_document->PrintDoc(job); });
    } catch (const zcError& err) {
        platform::messageBox().show(this, err.Description(), windowTitle(), platform::mbOKOnly | platform::mbCritical);
    }
    lblTotal->setText(QStringLiteral(" / %1").arg(m_pageTotal));
}

// Captions come from base+0 to base+7. The zoom list is rebuilt under m_ignoreChange so that
// zoomChosen ignores the rebuild. The box is widened to fit the longer fit-mode caption, and
// ArrangeToolbar runs last because the widths depend on the new texts.
void frmPreview::SetCaptions(qint16 base, bool rightToLeft, qint16 charset)
{
    m_languageOffset = QString::number(base);
    m_languageCharset = charset;
    m_languageRev = rightToLeft;
    const auto text = [&](int k) { return DisplayCaption(CaptionText(base + k), rightToLeft); };
    setWindowTitle(StripAccelerator(text(0)));
    cmdClose->setText(text(1));
    cmdPrint->setText(text(2));
    cmdGo->setText(text(3));
    lblStatus->setText(text(4));
    m_lblProgPage->setText(text(4));
    lblView->setText(text(5));
    lblView->adjustSize();
    lblStatus->adjustSize();
    m_ignoreChange = true;
    cboZoom->clear();
    cboZoom->addItem(QStringLiteral("100 %"), 100);
    cboZoom->addItem(QStringLiteral("75 %"), 75);
    cboZoom->addItem(QStringLiteral("50 %"), 50);
    cboZoom->addItem(text(6), 0);
    cboZoom->addItem(text(7), -1);
    cboZoom->setCurrentIndex(0);
    m_ignoreChange = false;
    const QFontMetrics fm(m_picControl->font());
    const int widest = std::max(fm.horizontalAdvance(text(6)), fm.horizontalAdvance(text(7)));
    cboZoom->resize(std::max(px(1455), widest + px(360)), cboZoom->height());
    m_zoomSetting = 100;
    ArrangeToolbar();
}

// x moves along the strip by each control's width plus its gap. A nonzero minWidth sizes a button
// to its caption without the accelerator plus 240 twips, never below the minimum. Right-to-left
// starts at 120 twips, reverses the order and places lblView last. The total reads "/ 0" until the
// next Preview_Status.
void frmPreview::ArrangeToolbar()
{
    const QFontMetrics fm(m_picControl->font());
    int x = 0;
    const auto placeControl = [&](QWidget* w, int gap, int minWidth) {
        int width = w->width();
        if (minWidth != 0) {
            QString caption;
            if (auto* b = qobject_cast<QPushButton*>(w)) caption = b->text();
            width = std::max(fm.horizontalAdvance(StripAccelerator(caption)) + px(240), px(minWidth));
        }
        w->setGeometry(x, w->y(), width, w->height());
        x += width + px(gap);
    };
    lblTotal->resize(px(645), lblTotal->height());
    if (!m_languageRev) {
        x = lblView->x() + lblView->width() + px(120);
        placeControl(cboZoom, 120, 0);
        placeControl(cmdStart, 60, 0);
        placeControl(cmdPrevious, 60, 0);
        placeControl(cmdNext, 60, 0);
        placeControl(cmdEnd, 120, 0);
        placeControl(lblStatus, 60, 0);
        placeControl(txtPage, 60, 0);
        placeControl(lblTotal, 60, 0);
        placeControl(cmdGo, 240, 315);
        placeControl(cmdPrint, 120, 855);
        placeControl(cmdClose, 0, 855);
        lblTotal->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        x = px(120);
        placeControl(cmdClose, 120, 855);
        placeControl(cmdPrint, 240, 855);
        placeControl(cmdGo, 60, 315);
        placeControl(lblTotal, 60, 0);
        placeControl(txtPage, 60, 0);
        placeControl(lblStatus, 120, 0);
        placeControl(cmdStart, 60, 0);
        placeControl(cmdPrevious, 60, 0);
        placeControl(cmdNext, 60, 0);
        placeControl(cmdEnd, 120, 0);
        placeControl(cboZoom, 120, 0);
        placeControl(lblView, 0, 0);
        lblTotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    lblTotal->setText(QStringLiteral("/ 0"));
}
