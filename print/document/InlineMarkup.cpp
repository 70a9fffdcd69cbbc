/*
 * Converts lengths between units and twips, translates colour codes, reads tag values and
 * attributes, and measures or breaks a format block's tagged text into lines. MeasureBlock and
 * BreakLines each build a zcLineScanner over the block's scan text, so the lines that are measured
 * and the lines that are drawn come from the same scan. MeasureBlock stores its results in the
 * block, and BreakLines returns the text and width of each segment. Page-field substitution reads
 * the time and the locale from two replaceable function-local statics, which setClock and
 * setLocale swap.
 */
#include "print/document/InlineMarkup.h"

#include "print/document/zcFormatBlock.h"
#include "print/document/zcLineScanner.h"
#include "print/document/zcError.h"
#include "print/document/zcPageState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// One unit mode paired with the number of twips in one of its units.
struct ScaleRow {
    int mode;
    double twipsPerUnit;
};

// Twips per unit, looked up by factorOf. For example, 2 inches is 2 × 1440 = 2880 twips, and 1 cm
// is 567 twips.
constexpr std::array<ScaleRow, 4> ScaleTable{{
    {eTwip, 1.0},
    {eInch, 1440.0},
    {eMillimetre, 56.7},
    {eCentimetre, 567.0},
}};

// A linear search of ScaleTable. A mode that is not in the table gives 0, so every length
// converted with it becomes 0.
double factorOf(int scaleMode)
{
    for (const ScaleRow& row : ScaleTable)
        if (row.mode == scaleMode) return row.twipsPerUnit;
    return 0.0;
}

using TagKind = InlineMarkup::TagKind;

// One tag name and the kind it maps to. The exact flag decides whether RecogniseTag compares the
// whole tag or only its start.
struct TagRow {
    const char16_t* name;
    bool exact; // short tags and closing tags must match whole; the others by their start
    TagKind kind;
};

// Each non-exact name is a prefix of no other name in the table, so the order of the rows cannot
// change which kind a tag gets.
constexpr std::array<TagRow, 21> TagTable{{
    {u"B", true, TagKind::Bold},
    {u"I", true, TagKind::Italic},
    {u"U", true, TagKind::Underline},
    {u"/B", true, TagKind::BoldOff},
    {u"/I", true, TagKind::ItalicOff},
    {u"/U", true, TagKind::UnderlineOff},
    {u"/FONT", true, TagKind::FontOff},
    {u"/SIZE", true, TagKind::SizeOff},
    {u"/COLOR", true, TagKind::ColorOff},
    {u"/ALIGN", true, TagKind::AlignOff},
    {u"/LINDENT", true, TagKind::LIndentOff},
    {u"/RINDENT", true, TagKind::RIndentOff},
    {u"/TAB", true, TagKind::TabOff},
    {u"FONT=", false, TagKind::Font},
    {u"SIZE=", false, TagKind::Size},
    {u"COLOR=", false, TagKind::Color},
    {u"ALIGN=", false, TagKind::Align},
    {u"LINDENT=", false, TagKind::LIndent},
    {u"RINDENT=", false, TagKind::RIndent},
    {u"FORCE", false, TagKind::Force},
    {u"TAB=", false, TagKind::Tab},
}};

// Lengths from markup are kept finite so that no later sum turns into NaN.
constexpr double NumberLimit = 1.0e9;

// An empty function by default. SubstitutePageFields then falls back to the system time.
std::function<QDateTime()>& clockSource()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Set to the system locale on first use. setLocale replaces it.
QLocale& localeSource()
{
    static QLocale locale = QLocale::system();
    return locale;
}

// The running total of line widths is a 32-bit whole number: kept in double precision,
// since a float would no longer hold odd totals beyond 2^24 twips.
double roundHalfEven(double v) { return std::nearbyint(v); }

} // namespace

// The product is computed in double and only then narrowed, so the factor adds no float rounding
// of its own. An unknown mode returns 0.
float ConvertToTwips(int scaleMode, float value) { return float(double(value) * factorOf(scaleMode)); }

// The mode is the one held in pageState, so the result follows the most recent setScaleMode call.
float LengthToTwips(float value)
{
    const float twips = ConvertToTwips(pageState().gScaleMode, value);
    // Both values are checked. A finite value can still overflow float once it is multiplied, for
    // example 1e38 inches times 1440, and that also makes the result infinite and is refused.
    if (!std::isfinite(value) || !std::isfinite(twips))
        throw zcError(zcError::InvalidPropertyValue, QStringLiteral("Folvio"),
                      QStringLiteral("Invalid property value: a length must be a finite number"));
    return twips;
}

// An unknown mode has factor 0. It returns 0 instead of dividing by zero.
float ConvertFromTwips(int scaleMode, float value)
{
    const double f = factorOf(scaleMode);
    return f == 0.0 ? 0.0f : float(double(value) / f);
}

// Only "#RRGGBB" with exactly six hex digits is accepted; lower case is accepted through the
// upper-casing. Any other text gives 0, which is black. Each digit is checked before toInt because
// toInt alone would also accept forms such as a sign.
int32_t HTMLToColor(const QString& text)
{
    const QString t = text.toUpper();
    if (t.size() != 7 || t[0] != u'#') return 0;
    int32_t parts[3];
    for (int k = 0; k < 3; ++k) {
        bool ok = false;
        const QString digits = t.mid(1 + 2 * k, 2);
        for (QChar c : digits)
            if (!c.isDigit() && !(c >= u'A' && c <= u'F')) return 0;
        parts[k] = digits.toInt(&ok, 16);
        if (!ok) return 0;
    }
    // Red sits in the low byte. For example, "#FF8000" gives 255 + 128 × 256 + 0 = 33023.
    return parts[0] + parts[1] * 256 + parts[2] * 65536;
}

// The inverse of HTMLToColor: 33023 gives "#FF8000". Going through uint32_t keeps the shifts of a
// negative value well defined, and any bits above the third byte are dropped.
QString ColorToHTML(int32_t color)
{
    const auto c = uint32_t(color);
    return QStringLiteral("#%1%2%3")
        .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The text after the first "=", so "SIZE=12" gives "12". A tag without "=" gives an empty string.
// A "#" value is turned into its decimal colour, so "COLOR=#FF0000" gives "255", and a malformed
// code gives "0".
QString GetTagValue(const QString& tag)
{
    const qsizetype eq = tag.indexOf(u'=');
    if (eq < 0) return {};
    QString value = tag.mid(eq + 1);
    if (value.startsWith(u'#')) value = QString::number(HTMLToColor(value));
    return value;
}

// The value runs from the first occurrence of name to the next space. For example, name "SIZE" in
// "FONT=Arial SIZE=12" takes "SIZE=12" and returns the float 12.
QVariant GetTagAttribute(const QString& tag, const QString& name)
{
    QString value;
    const qsizetype at = name.isEmpty() ? -1 : tag.indexOf(name);
    if (at >= 0) {
        qsizetype end = tag.indexOf(u' ', at);
        if (end < 0) end = tag.size();
        value = GetTagValue(tag.mid(at, end - at));
    }
    // ALIGN always gives a whole-number code: 2 for RIGHT, 1 for CENTRE or CENTER, and 0 for
    // anything else, including a missing attribute.
    if (name == QLatin1String("ALIGN")) {
        if (value == QLatin1String("RIGHT")) return QVariant(int32_t(2));
        if (value == QLatin1String("CENTRE") || value == QLatin1String("CENTER")) return QVariant(int32_t(1));
        return QVariant(int32_t(0));
    }
    // A missing attribute, or one with an empty value, reads as the number 0.
    if (value.isEmpty()) return QVariant(0.0f);
    bool ok = false;
    const float number = value.toFloat(&ok); // QString::toFloat reads "." in every locale
    // toFloat also takes "NAN" and "INF", which are no numbers here: they stay text.
    if (ok && std::isfinite(number)) return QVariant(number);
    return QVariant(value);
}

// Returns on the first match. kind is only written when the result is true.
bool InlineMarkup::RecogniseTag(QStringView upperTag, TagKind& kind)
{
    // Tags shorter than 3 characters and closing tags are compared against the exact rows only.
    // All other tags are compared by prefix against the non-exact rows. So "FONT=Arial" is a Font
    // tag, while "FONT" alone and an unknown "/X" are not tags at all.
    const bool exactOnly = upperTag.size() < 3 || upperTag.startsWith(u'/');
    for (const TagRow& row : TagTable) {
        const QStringView name(row.name);
        if (exactOnly ? (row.exact && upperTag == name) : (!row.exact && upperTag.startsWith(name))) {
            kind = row.kind;
            return true;
        }
    }
    return false;
}

// Hand-parsed so that the decimal point is always ".". Parsing stops at the first character that
// cannot continue the number. For example, "  -12.5mm" gives -12.5.
double InlineMarkup::LeadingNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    double value = 0;
    bool any = false;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10 + (text[i].unicode() - u'0');
        any = true;
        ++i;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        double scale = 0.1;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') {
            value += (text[i].unicode() - u'0') * scale;
            scale /= 10;
            any = true;
            ++i;
        }
    }
    // A sign or a "." with no digit after it counts as no number. For example, "-." gives 0.
    if (!any) return 0;
    // The magnitude is capped before the sign is applied, so "-5e12" style inputs are limited to
    // -1e9 as well.
    value = std::min(value, NumberLimit);
    return negative ? -value : value;
}

// Accepts surrounding spaces and a sign. Text that does not parse, and any value outside the int32
// range, gives 0.
int32_t InlineMarkup::ColorValue(const QString& value)
{
    bool ok = false;
    const qlonglong number = value.trimmed().toLongLong(&ok);
    if (!ok || number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) return 0;
    return int32_t(number);
}

// Written as a negated comparison so that NaN also falls to MinFontSize. For example, 0.5 gives 1
// and 2000 gives 1638.
float InlineMarkup::ClampFontSize(float points)
{
    if (!(points >= MinFontSize)) return MinFontSize;
    return std::min(points, MaxFontSize);
}

// Does nothing unless the block is marked changed. The line heights are stored 1-based, with a
// zero placeholder at index 0.
void InlineMarkup::MeasureBlock(zcFormatBlock& block)
{
    if (!block.ItemChanged()) return;
    zcMeasureDevice& dev = measureDevice();
    const QString& text = block.ScanText();
    zcLineScanner scanner(block, text, block.ScanBorderStyle());
    dev.setFont(scanner.State().font);
    const float lineSpacing = block.LineSpacingTwip();
    // The fallback height for a block with no counted line: the height of one capital letter in
    // the block's starting font, plus the line spacing.
    const float defaultLineHeight = dev.textHeight(QStringLiteral("H")) + lineSpacing;

    const float w = scanner.BaseWidth();
    // Also catches a NaN width. Such a block gets one line of height 0 and no other measurements.
    if (!(w > 0)) {
        block.setLineHeights({0.0f, 0.0f});
        block.setLineCount(1);
        return;
    }

    // An absolute block is placed by its own position, so its height is counted from 0 and not
    // from its top offset.
    const float top = block.Absolute() ? 0.0f : block.TopTwip();
    int32_t n = 0;
    double h = top;
    // The placeholder at index 0 is what keeps line k at index k.
    std::vector<float> heights{0.0f};
    float width = block.WidthTwip();
    double total = 0;
    zcScanLine line;
    while (scanner.NextLine(line)) {
        if (!line.counted) continue;
        ++n;
        heights.push_back(line.height + lineSpacing);
        h += double(line.height) + lineSpacing;
        width = std::max(width, line.width);
        // The running total is rounded to a whole number at each step. With the default rounding
        // mode, halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4.
        total = roundHalfEven(total + line.width);
    }
    // The width that remains after the scanner's final left and right indents. A block of several
    // lines always takes this full width. A single line keeps its own width, or the block's width
    // if that is larger, but never more than this.
    const float endWidth = w - scanner.State().measureIndentLeft - scanner.State().measureIndentRight;
    // n counts only the counted lines, so segments closed by a forced break do not enter it.
    if (n < 2) {
        if (width > endWidth) width = endWidth;
    } else {
        width = endWidth;
    }
    // Text with no counted line still gets one line of the fallback height.
    if (n == 0) {
        n = 1;
        heights = {0.0f, defaultLineHeight};
        h = double(top) + defaultLineHeight;
    }
    if (block.ShowBorder()) {
        const float rule = dev.twipsPerPixelY() * float(block.BorderLine());
        // The top rule thickens the first line and the bottom rule thickens line n. When n is 1,
        // both rules fall on the same line.
        if (block.ScanBorderStyle() & fbsTop) {
            heights[1] += rule;
            h += rule;
        }
        if (block.ScanBorderStyle() & fbsBottom) {
            heights[size_t(n)] += rule;
            h += rule;
        }
    }
    // The margin is added above and below. For example, with top 100, two lines of 200 and spacing
    // 20, h is 540; with a margin of 10, h becomes 560, the heights become {0, 230, 230} and the
    // row height is 460.
    const float margin = block.BorderMarginTwip();
    h += 2.0 * margin;
    heights[1] += margin;
    heights[size_t(n)] += margin;

    // The height without the top offset.
    float rowHeight = float(h) - top;
    // For an absolute block, a positive MaxHeightTwip overrides the measured height.
    if (block.Absolute()) rowHeight = block.MaxHeightTwip() > 0 ? block.MaxHeightTwip() : float(h);
    block.setMeasured({n, std::move(heights), float(h), rowHeight, width,
                       int32_t(std::clamp(total, double(std::numeric_limits<int32_t>::min()),
                                          double(std::numeric_limits<int32_t>::max()))),
                       scanner.Widest()});
}

// Returns no lines when the scanner's base width is not positive, which matches the single empty
// line MeasureBlock records in that case.
std::vector<InlineMarkup::Line> InlineMarkup::BreakLines(zcFormatBlock& block)
{
    const QString& text = block.ScanText();
    zcLineScanner scanner(block, text, block.ScanBorderStyle());
    std::vector<Line> lines;
    if (!(scanner.BaseWidth() > 0)) return lines;
    zcScanLine line;
    zcLineScanner::TagEnd tagEnd;
    while (scanner.NextLine(line)) {
        for (const zcScanSegment& seg : line.segments) {
            // The segment's characters without its tags and line-end characters.
            QString out;
            // A copy, so that applying the segment's tags does not change its start state.
            zcMarkupState scratch = seg.startState;
            for (qsizetype p = seg.start; p < seg.end; ++p) {
                const QChar c = text[p];
                if (c == u'<') {
                    bool force = false;
                    // A negative result means the "<" does not open a recognised tag, so it is
                    // kept as text. Otherwise the loop resumes after position g.
                    const qsizetype g = zcLineScanner::ApplyTag(text, p, block, scratch, force, tagEnd);
                    if (g >= 0) {
                        p = g;
                        continue;
                    }
                }
                if (c != u'\r' && c != u'\n') out += c;
            }
            // Surrounding spaces are dropped only at wrapped breaks. Forced breaks and line ends
            // keep them.
            if (!seg.forced && !seg.lineEnd) out = out.trimmed();
            // A segment closed by a forced break is never counted, whatever its line is.
            lines.push_back({out, seg.width, !seg.forced && line.counted});
        }
    }
    return lines;
}

// Every field is replaced case-insensitively, so "#PageNumber#" is also replaced.
QString InlineMarkup::SubstitutePageFields(const QString& text, int pageNumber, int pageTotal, const QString& appName)
{
    // The time is read once, so all date and time fields show the same moment.
    const QDateTime now = clockSource() ? clockSource()() : QDateTime::currentDateTime();
    const QLocale& locale = localeSource();
    const std::array<std::pair<QString, QString>, 7> fields{{
        {QStringLiteral("#pagenumber#"), QString::number(pageNumber)},
        {QStringLiteral("#pagetotal#"), QString::number(pageTotal)},
        {QStringLiteral("#longdate#"), locale.toString(now.date(), QLocale::LongFormat)},
        {QStringLiteral("#shortdate#"), locale.toString(now.date(), QLocale::ShortFormat)},
        {QStringLiteral("#longtime#"), locale.toString(now.time(), QLocale::LongFormat)},
        {QStringLiteral("#shorttime#"), locale.toString(now.time(), QLocale::ShortFormat)},
        {QStringLiteral("#appname#"), appName},
    }};
    QString out = text;
    // The replacements run in table order, and #appname# comes last. Field names inside appName
    // are therefore left as written, while field names inside the text before it are replaced.
    for (const auto& [field, value] : fields) out.replace(field, value, Qt::CaseInsensitive);
    return out;
}

// Passing an empty function restores the system clock. Keeping the returned clock lets a caller
// put the previous one back.
std::function<QDateTime()> InlineMarkup::setClock(std::function<QDateTime()> clock)
{
    return std::exchange(clockSource(), std::move(clock));
}

// Like setClock, it returns the locale it replaces, so the previous one can be put back.
QLocale InlineMarkup::setLocale(QLocale locale) { return std::exchange(localeSource(), std::move(locale)); }
