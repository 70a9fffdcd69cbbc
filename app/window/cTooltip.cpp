/*
 * Manages one label window that serves as the tooltip for every registered control, shown in place
 * of Qt's own tip. Create must run first; until it does, every other call does nothing or returns
 * zero or empty. AddTool stores a control with its text and filters events on it and its current
 * children. eventFilter catches the help event, walks up to the registered control and lets
 * showTip size, place and time the label. Colour, margins and maximum width reach the label
 * through applyLook's style sheet.
 */
#include "app/window/cTooltip.h"

#include "app/window/screenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

// Keeps the low 16 bits as a signed value, so -1 reads back as -1.
qint16 loWord(qint32 value) { return qint16(value & 0xFFFF); }
qint32 maxLong(qint32 a, qint32 b) { return b > a ? b : a; }
// Text up to the first NUL character: "ab\0cd" gives "ab".
QString stripNull(const QString& text)
{
    const int nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

namespace {
// The red part sits in the low byte, so 0x00E1FFFF becomes "#ffffe1".
QString cssColour(qint32 bgr)
{
    return QStringLiteral("#%1%2%3")
        .arg(bgr & 0xFF, 2, 16, QChar('0'))
        .arg((bgr >> 8) & 0xFF, 2, 16, QChar('0'))
        .arg((bgr >> 16) & 0xFF, 2, 16, QChar('0'));
}
} // namespace

cTooltip::cTooltip() = default;

cTooltip::~cTooltip()
{
    for (tool& t : m_tools)
        if (t.ctrl) t.ctrl->removeEventFilter(this);
    // The pop timer is a child of the label, so it is deleted along with it.
    delete m_tip.data();
}

bool cTooltip::Create(QWidget* frm)
{
    if (!m_tip) {
        m_tip = new QLabel(frm, Qt::ToolTip | Qt::BypassGraphicsProxyWidget);
        m_tip->setObjectName("vistrelTip");
        m_tip->setWordWrap(true);
        // Tips carry device texts (room names, alerts, notes): shown as they came, never
        // taken for markup.
        m_tip->setTextFormat(Qt::PlainText);
        m_popTimer = new QTimer(m_tip);
        m_popTimer->setSingleShot(true);
        connect(m_popTimer, &QTimer::timeout, m_tip, &QWidget::hide);
        applyLook();
    }
    // True whether the label was made now or by an earlier call.
    return !m_tip.isNull();
}

cTooltip::tool* cTooltip::findTool(QWidget* ctrl)
{
    for (tool& t : m_tools)
        if (t.ctrl == ctrl) return &t;
    return nullptr;
}

const cTooltip::tool* cTooltip::findTool(QWidget* ctrl) const { return const_cast<cTooltip*>(this)->findTool(ctrl); }

bool cTooltip::AddTool(QWidget* ctrl, const QString& sText)
{
    if (!m_tip || !ctrl || findTool(ctrl)) return false;
    // A tool with no text is named from the count before it is added: with two tools already, it
    // becomes "Tool3".
    const QString text = sText.isEmpty() ? "Tool" + QString::number(ToolCount() + 1) : sText;
    m_tools.push_back({ctrl, text});
    // A control's parts (the grid's rows and header) get its mouse and help events.
    ctrl->installEventFilter(this);
    // Only children that exist now get the filter; parts created later are not filtered.
    for (QWidget* part : ctrl->findChildren<QWidget*>()) part->installEventFilter(this);
    // The tip shows while the mouse is over the control even when its window is not the
    // active one (the operator works in a notes window and looks at the grid).
    ctrl->window()->setAttribute(Qt::WA_AlwaysShowToolTips, true);
    return true;
}

bool cTooltip::RemoveTool(QWidget* ctrl)
{
    if (!m_tip) return false;
    for (auto it = m_tools.begin(); it != m_tools.end(); ++it)
        if (it->ctrl == ctrl) {
            ctrl->removeEventFilter(this);
            for (QWidget* part : ctrl->findChildren<QWidget*>()) part->removeEventFilter(this);
            m_tools.erase(it);
            return true;
        }
    return false;
}

qint32 cTooltip::BackColor() const { return m_tip ? m_back : 0; }
void cTooltip::setBackColor(qint32 colour)
{
    if (!m_tip) return;
    m_back = colour;
    applyLook();
}

// Any type is masked into one of four slots, so 6 reaches slot 2, the auto-pop time showTip uses.
qint32 cTooltip::DelayTime(qint32 dwType) const { return m_tip ? m_delay[dwType & 3] : 0; }
void cTooltip::setDelayTime(qint32 dwType, qint32 ms)
{
    if (m_tip) m_delay[dwType & 3] = ms;
}

QWidget* cTooltip::hWnd() const { return m_tip; }

qint32 cTooltip::Margin(qint32 side) const
{
    // Sides 0 to 3 are left, top, right and bottom, in that order, as applyLook maps them onto the
    // padding.
    if (!m_tip || side < 0 || side > 3) return 0;
    return m_margin[side];
}

void cTooltip::setMargin(qint32 side, qint32 value)
{
    if (!m_tip) return;
    if (side >= 0 && side <= 3) m_margin[side] = value;
    // The look is reapplied even when the side was out of range.
    applyLook();
}

qint16 cTooltip::MaxTipWidth() const { return m_tip ? loWord(m_maxWidth) : 0; }
void cTooltip::setMaxTipWidth(qint16 value)
{
    if (!m_tip) return;
    // Widths below 1 are stored as -1, which applyLook turns into no limit.
    m_maxWidth = value < 1 ? -1 : value;
    applyLook();
}

qint16 cTooltip::ToolCount() const { return m_tip ? qint16(m_tools.size()) : 0; }

QString cTooltip::ToolText(QWidget* ctrl) const
{
    const tool* t = m_tip ? findTool(ctrl) : nullptr;
    return t ? stripNull(t->text) : QString();
}

void cTooltip::setToolText(QWidget* ctrl, const QString& text)
{
    tool* t = m_tip ? findTool(ctrl) : nullptr;
    if (!t) return;
    t->text = text;
    // A tip on screen takes the new text at once.
    if (m_tip->isVisible() && m_tip->parentWidget()) m_tip->setText(stripNull(text));
}

bool cTooltip::tipVisible() const { return m_tip && m_tip->isVisible(); }
QString cTooltip::tipText() const { return m_tip ? m_tip->text() : QString(); }

void cTooltip::applyLook()
{
    if (!m_tip) return;
    m_tip->setStyleSheet(QStringLiteral("QLabel#vistrelTip { background: %1; color: black; border: 1px solid #767676; "
                                        "padding: %2px %3px %4px %5px; }")
                             .arg(cssColour(m_back))
                             .arg(m_margin[1])
                             .arg(m_margin[2])
                             .arg(m_margin[3])
                             .arg(m_margin[0]));
    m_tip->setMaximumWidth(m_maxWidth < 1 ? QWIDGETSIZE_MAX : m_maxWidth);
}

void cTooltip::showTip(const tool& t, const QPoint& globalPos)
{
    const QString text = stripNull(t.text);
    // A text that is empty after the NUL cut hides the tip instead of showing an empty box.
    if (text.isEmpty()) {
        m_tip->hide();
        return;
    }
    m_tip->setText(text);
    // As wide as the text's longest line, up to the maximum width; only a longer line wraps.
    m_tip->setWordWrap(false);
    m_tip->setMinimumWidth(0);
    // Example: with a maximum of 200 and a one-line width of 320, wrapping turns on and the
    // minimum width becomes 200, so the tip fills the maximum width; a 150-wide text stays on one
    // line at 150.
    if (m_maxWidth >= 1 && m_tip->sizeHint().width() > m_maxWidth) {
        m_tip->setWordWrap(true);
        m_tip->setMinimumWidth(m_maxWidth);
    }
    m_tip->adjustSize();
    // Placed by its outer size; a frame the window system draws is known once it is shown.
    m_tip->move(tipPlace(m_tip->frameGeometry().size(), globalPos));
    m_tip->show();
    m_tip->move(tipPlace(m_tip->frameGeometry().size(), globalPos));
    m_tip->raise();
    // A pop delay of 0 or less falls back to 5000 ms.
    m_popTimer->start(m_delay[2] > 0 ? m_delay[2] : 5000);
}

bool cTooltip::eventFilter(QObject* watched, QEvent* e)
{
    if (!m_tip) return false;
    if (e->type() == QEvent::ToolTip) {
        const tool* t = nullptr;
        // Climbing the parent chain lets a child part, such as a grid row, find its registered
        // control; non-widgets cast to null and match no tool, because AddTool rejects a null
        // control.
        for (QObject* o = watched; o && !t; o = o->parent()) t = findTool(qobject_cast<QWidget*>(o));
        if (t) {
            showTip(*t, static_cast<QHelpEvent*>(e)->globalPos());
            // Returning true keeps Qt's own tooltip from showing as well.
            return true;
        }
    } else if (e->type() == QEvent::Leave || e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Hide) {
        // A leave, a click or a hide on any filtered widget hides the tip, and the event still
        // goes on to the widget.
        m_tip->hide();
    }
    return false;
}
