#pragma once
// The preview window: one page at a time, drawn once at full size and shown scaled
// (100 %, 75 %, 50 %, a typed percentage, the whole page or the page width), with page
// navigation, a progress panel while the document is laid out, and printing.

#include "print/engine/zcScreenScale.h"

#include <QDialog>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QtGlobal>
#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class zcPrinter;

class frmPreview : public QDialog {
    Q_OBJECT
public:
    explicit frmPreview(QWidget* parent = nullptr);
    ~frmPreview() override;

    float WindowWidth() const { return m_windowWidth; }
    float WindowHeight() const { return m_windowHeight; }
    float WindowLeft() const { return m_windowLeft; }
    float WindowTop() const { return m_windowTop; }
    qint16 CurrentPage() const { return m_currentPage; }
    void setCurrentPage(qint16 nNewPage) { m_currentPage = nNewPage; }
    void setDocument(zcPrinter* printer) { m_document = printer; }
    void Preview_Display(qint16 iPage);
    void Preview_Status();
    void SetCaptions(qint16 base, bool rightToLeft, qint16 charset);
    // What happens each time the window becomes active: the document is laid out behind
    // the progress panel and the status refreshed.
    void Form_Activate();

    // Places the window so that its frame, title bar included, covers `frame` (pixels) as
    // far as the work area of the screen it lies on allows; the placement follows the frame
    // once the window system has put it around the shown window.
    void placeFrame(const QRect& frame);
    // `frame` moved, and shrunk where it is larger, to lie within `area`.
    static QRect fitFrame(const QRect& frame, const QRect& area);

    // Loads the window (first page drawn), shows it modally and returns once it is hidden.
    void Run();
    // Tests drive the shown window through this instead of a modal loop (empty: the
    // modal loop); returns the one it replaces.
    using ShowHook = std::function<void(frmPreview&)>;
    static ShowHook setShowHook(ShowHook hook);

    qint16 PageTotal() const { return m_pageTotal; }
    float ZoomSetting() const { return m_zoomSetting; }
    // The page picture at full size and as shown.
    const QImage& PageImage() const { return m_picNormal; }
    QSize ShownPageSize() const;
    // Handlers that ran while the document was being laid out (none should).
    int InputDuringLayout() const { return m_inputDuringLayout; }

    QComboBox* cboZoom = nullptr;
    QToolButton* cmdStart = nullptr;
    QToolButton* cmdPrevious = nullptr;
    QToolButton* cmdNext = nullptr;
    QToolButton* cmdEnd = nullptr;
    QLabel* lblView = nullptr;
    QLabel* lblStatus = nullptr;
    QLineEdit* txtPage = nullptr;
    QLabel* lblTotal = nullptr;
    QPushButton* cmdGo = nullptr;
    QPushButton* cmdPrint = nullptr;
    QPushButton* cmdClose = nullptr;
    QScrollArea* picScroll = nullptr;
    QFrame* picProgress = nullptr;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Twips to pixels and back at the scale of the screen the window was made on.
    int px(double twips) const { return m_scale.px(twips); }
    int tw(double pixels) const { return m_scale.tw(pixels); }
    void place(QWidget* w, int left, int top, int width, int height) const
    {
        m_scale.place(w, left, top, width, height);
    }
    void loadWindow();
    void ArrangeToolbar();
    void LayoutPreview();
    void navigate(qint16 page);
    void cmdGoClick();
    void zoomChosen(int index);
    void zoomEntered();
    void cmdPrintClick();
    void tmrProgressTick();
    // Runs an engine call with the event loop open for painting and timers only.
    template <class F>
    void withLayout(F&& f);
    bool refuseInput();
    void followFrame();

    zcPrinter* m_document = nullptr;
    bool m_ignoreChange = false;
    float m_zoomSetting = 100;
    qint16 m_currentPage = 1;
    qint16 m_pageTotal = 0;
    bool m_windowActive = false;
    QString m_languageOffset = QStringLiteral("1200");
    bool m_languageRev = false;
    qint16 m_languageCharset = 0;
    float m_windowWidth = 0;
    float m_windowHeight = 0;
    float m_windowTop = 0;
    float m_windowLeft = 0;
    QImage m_picNormal;
    QWidget* m_picControl = nullptr;
    QWidget* m_picHold = nullptr;
    QLabel* m_picDoc = nullptr;
    QLabel* m_lblProgPage = nullptr;
    QLabel* m_lblProgTotal = nullptr;
    QLabel* m_imgPage = nullptr;
    QTimer* m_tmrProgress = nullptr;
    int m_frame = 0;
    bool m_inLayout = false;
    int m_inputDuringLayout = 0;
    bool m_activating = false;
    QRect m_wantedFrame;
    zcScreenScale m_scale;
    QMargins m_placedMargins{-1, -1, -1, -1};
};
