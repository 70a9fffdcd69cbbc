/*
 * Holds the grid's column table and gives each column lazily read, write-through settings for its
 * width and order. A getter reads the settings store once, falling back to the column's default
 * when nothing, or no number, is stored. A setter updates the cached value and writes the store
 * only when the value differs from what the store is known to hold. Numbers travel as text through
 * settingNumber and storedNumber.
 */
#include "roomlist/columnObj.h"

#include "platform/settingsStore.h"

#include <cmath>

namespace {
const QString& app = platform::programName;
const QString secWidth = QStringLiteral("colWidth");
const QString secOrder = QStringLiteral("colOrder");
} // namespace

// Fixed columns carry a default width of 0 and take their minimum width instead; Power, for
// example, stays at 60 pixels.
const std::array<columnDef, 18> columnTable{{
    {"Host", 2, 78, 20, false, true, false, 1, "", "IP address or Host Name"},
    {"Name", 1, 75, 20, false, true, false, 1, "", "Name of Room (set by the configuration utility)"},
    {"Power", 3, 0, 60, true, false, false, 1, "", "Power Status of Projector"},
    {"Lock", 11, 0, 20, true, false, false, 1, "lock", "Panel Lock Status"},
    {"Volume", 5, 0, 60, true, false, false, 1, "", "Audio Volume"},
    {"Input", 4, 56, 20, false, false, false, 1, "", "Active Input"},
    {"Schedule", 12, 0, 21, true, false, false, 1, "schedule", "Scheduled Events"},
    {"Lamp", 6, 0, 50, true, false, true, 4, "", "Projector Lamp Lifespan"},
    {"Driver Name", 13, 58, 20, false, false, false, 1, "", "Currently loaded projector driver"},
    {"Stats", 8, 53, 20, false, false, true, 1, "", "Statistics gathered over a period"},
    {"Ver", 10, 0, 38, true, false, false, 4, "", "TQX/Ostrik Firmware Version"},
    {"WVer", 15, 0, 38, true, false, false, 4, "", "Ostrik Net Web Page Version"},
    {"SVer", 9, 0, 38, true, false, false, 4, "", "Kelvora Firmware Version"},
    {"Chg Time", 14, 112, 20, false, false, false, 1, "", "Time since last activity"},
    {"credentials", 17, 0, 20, true, false, false, 1, "credentials", "Shows if a UserID/Password has been entered."},
    {"logging", 16, 0, 20, true, false, false, 1, "", "Logging level for room."},
    {"Notes", 18, 0, 20, true, false, false, 1, "notesIcon", "Your notes about room operation."},
    {"Info", 7, 86, 20, false, true, false, 1, "", "Information about connection"},
}};

const columnDef teamPollerColumn{"Poller", 19, 70, 20, false, false, false, 1, "", "The poller that serves the room"};

void storeSetting(const QString& section, const QString& key, const QString& value)
{
    platform::saveSetting(app, section, key, value);
}

// Nine significant digits are enough for a float to read back as the same value; 1125 is written
// as "1125".
QString settingNumber(float v) { return QString::number(double(v), 'g', 9); }

std::optional<float> storedNumber(const QString& text)
{
    bool ok = false;
    // Surrounding spaces are ignored; text that is not a number, and infinities or NaN, give no
    // value.
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return float(d);
}

bool columnObj::colIsActive() { return ColWidth() > 0; }

void columnObj::setColIsActive(bool v)
{
    // Showing a column restores its default width, or the minimum for a fixed one, not the width
    // it had before it was hidden.
    if (v) setColWidth(colWidthFixed ? float(minColWidth) : defaultColWidth);
    else setColWidth(0);
}

float columnObj::ColWidth()
{
    // The store is read only on the first call before any write; the marker default tells an
    // absent key apart from any stored text.
    if (!m_widthRead && !m_width) {
        const float def = colWidthFixed ? float(minColWidth) : defaultColWidth;
        const QString none = QStringLiteral("\x01");
        const QString text = platform::getSetting(app, secWidth, colName, none);
        // A stored text that is no number reads as the default width.
        m_width = text == none ? def : storedNumber(text).value_or(def);
        // Only a stored number counts as saved, so a missing or unreadable entry is rewritten by
        // the next setColWidth, even with the default value.
        if (text != none && storedNumber(text)) m_savedWidth = m_width;
        m_widthRead = true;
    } else if (colWidthFixed && *m_width != 0) {
        m_width = float(minColWidth);
    }
    return *m_width;
}

void columnObj::setColWidth(float v)
{
    // Skips the store when it already holds v, so two calls of setColWidth(1200) write once.
    if (m_savedWidth != v) storeSetting(secWidth, colName, settingNumber(v));
    m_savedWidth = v;
    m_width = v;
    m_widthRead = true;
}

float columnObj::colOrder()
{
    // The order has no read flag: an empty m_order means unread, and once it is filled it is never
    // read again.
    if (!m_order) {
        const std::optional<QString> text = storedOrderText();
        const std::optional<float> v = text ? storedNumber(*text) : std::nullopt;
        m_order = v.value_or(float(defaultColOrder));
        // As with the width, only a stored number marks the store as holding it.
        if (v) m_savedOrder = v;
    }
    return *m_order;
}

void columnObj::setColOrder(float v)
{
    if (m_savedOrder != v) storeSetting(secOrder, colName, settingNumber(v));
    m_savedOrder = v;
    m_order = v;
}

std::optional<QString> columnObj::storedOrderText() const
{
    // The same marker as in ColWidth tells a missing key (nullopt) apart from any stored text,
    // which is returned unparsed.
    const QString none = QStringLiteral("\x01");
    const QString t = platform::getSetting(app, secOrder, colName, none);
    if (t == none) return std::nullopt;
    return t;
}
