#pragma once
// The grid's tooltip: one tip window of our own over registered controls ("tools"), each
// with its text; background colour (0x00BBGGRR), delays, width and margins as the program sets
// them. A tip stays whole on the screen that holds the pointer.
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QLabel;
class QTimer;
class QWidget;

class cTooltip : public QObject {
    Q_OBJECT
public:
    cTooltip();
    ~cTooltip() override;

    bool Create(QWidget* frm);
    bool AddTool(QWidget* ctrl, const QString& sText = QString());
    bool RemoveTool(QWidget* ctrl);
    qint32 BackColor() const;
    void setBackColor(qint32 colour);
    qint32 DelayTime(qint32 dwType) const;
    void setDelayTime(qint32 dwType, qint32 ms);
    QWidget* hWnd() const;
    qint32 Margin(qint32 side) const;
    void setMargin(qint32 side, qint32 value);
    qint16 MaxTipWidth() const;
    void setMaxTipWidth(qint16 value);
    qint16 ToolCount() const;
    QString ToolText(QWidget* ctrl) const;
    void setToolText(QWidget* ctrl, const QString& text);

    // The tip as shown now (for tests): visible and its text.
    bool tipVisible() const;
    QString tipText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct tool {
        QPointer<QWidget> ctrl;
        QString text;
    };
    tool* findTool(QWidget* ctrl);
    const tool* findTool(QWidget* ctrl) const;
    void applyLook();
    void showTip(const tool& t, const QPoint& globalPos);

    QPointer<QLabel> m_tip;
    QTimer* m_popTimer = nullptr;
    std::vector<tool> m_tools;
    qint32 m_delay[4] = {500, 100, 5000, 500};
    qint32 m_back = 0xE1FFFF;
    qint32 m_maxWidth = -1;
    qint32 m_margin[4] = {2, 2, 2, 2};
};

// Small helpers of the tooltip module; minLong also keeps a room's volume level in range.
qint16 loWord(qint32 value);
qint32 maxLong(qint32 a, qint32 b);
QString stripNull(const QString& text);
