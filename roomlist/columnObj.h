#pragma once
// One grid column: its fixed description and the two choices the operator makes that
// survive a restart, its width ("colWidth") and its position ("colOrder"), kept in the
// settings store under the column's name.
#include <QString>

#include <array>
#include <optional>

class columnObj {
public:
    QString colName;
    float defaultColWidth = 0; // twips
    qint16 defaultColOrder = 0;
    qint32 colDiplayDataRule = 0;
    qint16 minColWidth = 0; // twips
    bool colWidthFixed = false;
    QString columnTipText;
    QString colImage;
    bool colCantHide = false;
    bool colSortNumeric = false;
    qint16 colTextAlign = 0;
    bool colIsSorted = false;

    bool colIsActive();
    void setColIsActive(bool v);
    float ColWidth();
    void setColWidth(float v);
    float colOrder();
    void setColOrder(float v);
    // The stored position as text, unread when nothing was read yet (start-up checks).
    std::optional<QString> storedOrderText() const;

private:
    // Empty until the first read or write; a read fills them with the stored text.
    std::optional<float> m_width;
    bool m_widthRead = false;
    std::optional<float> m_order;
    // What the store is known to hold, so that writing the same value again (every
    // sizing pass writes every column) does not rewrite the settings file.
    std::optional<float> m_savedWidth;
    std::optional<float> m_savedOrder;
};

// The eighteen columns as the grid defines them, in definition order (also the default
// order). Widths in pixels; the room list converts them to twips.
struct columnDef {
    const char* name;
    qint32 rule;
    int defaultWidthPx; // 0 for a fixed column
    int minWidthPx;
    bool fixed;
    bool cantHide;
    bool sortNumeric;
    qint16 align;
    const char* image;
    const char* tip;
};
extern const std::array<columnDef, 18> columnTable;
// A team's console has one more: which poller serves the room (hideable and sortable as the
// others; a local list never shows it).
extern const columnDef teamPollerColumn;

// A write of the room list to the settings store (application "Vistrel").
void storeSetting(const QString& section, const QString& key, const QString& value);

// Decimal text of a stored width or position (no exponent, no needless digits).
QString settingNumber(float v);
// Numeric value of a stored text; empty when the text is not a plain number.
std::optional<float> storedNumber(const QString& text);
