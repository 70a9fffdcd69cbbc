#include "print/document/InlineMarkup.h"

#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

struct ScaleRow
{
    int mode;
    double twipsPerUnit;
};

constexpr std::array<ScaleRow, 4> ScaleTable{{
    {eTwip, 1.0},
    {eInch, 1440.0},
    {eMillimetre, 56.7},
    {eCentimetre, 567.0},
}};

double factorOf(int scaleMode)
{
    for (const ScaleRow &row : ScaleTable)
        if (row.mode == scaleMode)
            return row.twipsPerUnit;
    return 0.0;
}

using TagKind = InlineMarkup::TagKind;

struct TagRow
{
    const char16_t *name;
    bool exact; // short tags and closing tags must match whole; the others by their start
    TagKind kind;
};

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

std::function<QDateTime()> &clockSource()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QLocale &localeSource()
{
    static QLocale locale = QLocale::system();
    return locale;
}

// The running total of line widths is a 32-bit whole number: kept in double precision,
// since a float would no longer hold odd totals beyond 2^24 twips.
double roundHalfEven(double v)
{
    return std::nearbyint(v);
}

// The text width of a block: the available width less its indents and, with a border,
// less the side lines and the padding. Measuring and line breaking start from it.
float lineWidthOf(const zcFormatBlock &block, const zcMeasureDevice &dev)
{
    float w = pageState().gAvailableWidth - block.IndentLeftTwip() - block.IndentRightTwip();
    if (block.ShowBorder()) {
        const float side = dev.twipsPerPixelX() * float(block.BorderLine());
        if (block.BorderStyle() & fbsLeft)
            w -= side;
        if (block.BorderStyle() & fbsRight)
            w -= side;
        w -= 2 * block.BorderMarginTwip();
    }
    return w;
}

void setBaseFont(const zcFormatBlock &block, zcMeasureDevice &dev)
{
    dev.setFont({block.FontName(), InlineMarkup::ClampFontSize(block.FontSize()), block.FontBold(),
                 block.FontItalic(), block.FontUnderline()});
}

// One pass over a block's text; the sink hears of every line and segment end. Returns
// the line width in force at the end; widest receives the widest unbreakable piece.
template <class Sink> float scanBlock(zcFormatBlock &block, float lineWidth, float &widest, Sink &&lineEnd)
{
    zcMeasureDevice &dev = measureDevice();
    const zcPageState &st = pageState();
    const QString &text = block.MeasuredText();
    const qsizetype len = text.size();
    const QString tallH = QStringLiteral("H");

    float w = lineWidth;
    const float base = lineWidth;
    float tagLeft = 0;
    float tagRight = 0;

    QString word;
    QString line;
    float wordW = 0;
    float lineW = 0;
    float tallest = 0;
    int lastBreak = 0;
    bool force = false;
    qsizetype p = 0;
    qsizetype nextGt = -1;

    auto applyTag = [&](TagKind kind, const QString &tag) {
        zcFontSpec font = dev.font();
        switch (kind) {
        case TagKind::Bold: font.bold = true; dev.setFont(font); break;
        case TagKind::BoldOff: font.bold = false; dev.setFont(font); break;
        case TagKind::Italic: font.italic = true; dev.setFont(font); break;
        case TagKind::ItalicOff: font.italic = false; dev.setFont(font); break;
        case TagKind::Underline: font.underline = true; dev.setFont(font); break;
        case TagKind::UnderlineOff: font.underline = false; dev.setFont(font); break;
        case TagKind::Font: font.name = GetTagValue(tag); dev.setFont(font); break;
        case TagKind::FontOff: font.name = block.FontName(); dev.setFont(font); break;
        case TagKind::Size:
            font.size = InlineMarkup::ClampFontSize(float(InlineMarkup::LeadingNumber(GetTagValue(tag))));
            dev.setFont(font);
            break;
        case TagKind::SizeOff: font.size = InlineMarkup::ClampFontSize(block.FontSize()); dev.setFont(font); break;
        case TagKind::Color: dev.setTextColor(InlineMarkup::ColorValue(GetTagValue(tag))); break;
        case TagKind::ColorOff: dev.setTextColor(block.FontColor()); break;
        case TagKind::LIndent:
            tagLeft = ConvertToTwips(st.gScaleMode, float(InlineMarkup::LeadingNumber(GetTagValue(tag))));
            w = base - tagLeft - tagRight;
            force = true;
            break;
        case TagKind::LIndentOff: tagLeft = 0; w = base - tagRight; break;
        case TagKind::RIndent:
            tagRight = ConvertToTwips(st.gScaleMode, float(InlineMarkup::LeadingNumber(GetTagValue(tag))));
            w = base - tagLeft - tagRight;
            force = true;
            break;
        case TagKind::RIndentOff: tagRight = 0; w = base - tagLeft; break;
        case TagKind::Force:
        case TagKind::Tab: force = true; break;
        case TagKind::Align:
        case TagKind::AlignOff:
        case TagKind::TabOff: break;
        }
    };

    auto endLine = [&]() {
        lineEnd(line, lineW, tallest, force);
        if (!force)
            tallest = 0;
        line.clear();
        lineW = 0;
        lastBreak = 0;
        force = false;
    };
    auto finishLine = [&]() {
        if (tallest == 0)
            tallest = dev.textHeight(tallH);
        line += word;
        lineW += wordW;
        widest = std::max(widest, wordW);
        word.clear();
        wordW = 0;
        lastBreak = eLine;
        endLine();
    };

    do {
        int cls = eNone;
        QChar ch; // the character that ends a segment or overflows; null for a line end
        if (p < len) {
            const QChar c = text[p];
            bool tagApplied = false;
            if (c == u'<') {
                if (nextGt != -2 && nextGt <= p) {
                    nextGt = text.indexOf(u'>', p + 1);
                    if (nextGt < 0)
                        nextGt = -2; // no ">" anywhere after: no more tags in this text
                }
                if (nextGt > p) {
                    const QString tag = text.mid(p + 1, nextGt - p - 1).toUpper();
                    TagKind kind;
                    if (InlineMarkup::RecogniseTag(tag, kind)) {
                        applyTag(kind, tag);
                        p = nextGt;
                        tagApplied = true;
                    }
                }
            }
            if (!tagApplied) {
                if (c == u' ') {
                    cls = eSpace;
                    ch = c;
                } else if (c == u'\n') {
                    cls = eLine;
                } else if (c == u'\r') {
                    if (p + 1 < len && text[p + 1] == u'\n')
                        ++p;
                    cls = eLine;
                } else {
                    const float cw = dev.charWidth(c);
                    const float trial = cw + wordW + lineW;
                    tallest = std::max(tallest, dev.charHeight(c));
                    if (c == u'-') {
                        cls = trial <= w ? eDash : eOops;
                        ch = c;
                    } else if (trial <= w) {
                        word += c;
                        wordW += cw;
                    } else {
                        cls = eOops;
                        ch = c;
                    }
                }
            }
        }
        ++p;
        if (p < len && cls == eNone && !force)
            continue;
        bool overflowAtEnd = false;
        if (force) {
            cls = eLine;
        } else if (p >= len) {
            // A last character that does not fit goes to a line of its own instead of
            // being dropped (the line end that follows it is then counted below).
            if (cls == eOops)
                overflowAtEnd = true;
            else
                cls = eLine;
        }
        switch (cls) {
        case eSpace:
        case eDash: {
            lastBreak = cls;
            line += word;
            line += ch;
            lineW = dev.charWidth(ch) + wordW + lineW;
            widest = std::max(widest, wordW);
            word.clear();
            wordW = 0;
            break;
        }
        case eLine:
            finishLine();
            break;
        case eOops: {
            const float cw = dev.charWidth(ch);
            if (lastBreak != 0) {
                line = line.trimmed();
                word += ch;
                wordW += cw;
            } else {
                line = word;
                lineW += wordW;
                word = ch;
                wordW = cw;
            }
            endLine();
            if (overflowAtEnd) {
                tallest = dev.charHeight(ch);
                finishLine();
            }
            break;
        }
        default:
            break;
        }
    } while (p < len);
    return w;
}

} // namespace

float ConvertToTwips(int scaleMode, float value)
{
    return float(double(value) * factorOf(scaleMode));
}

float ConvertFromTwips(int scaleMode, float value)
{
    const double f = factorOf(scaleMode);
    return f == 0.0 ? 0.0f : float(double(value) / f);
}

int32_t HTMLToColor(const QString &text)
{
    const QString t = text.toUpper();
    if (t.size() != 7 || t[0] != u'#')
        return 0;
    int32_t parts[3];
    for (int k = 0; k < 3; ++k) {
        bool ok = false;
        const QString digits = t.mid(1 + 2 * k, 2);
        for (QChar c : digits)
            if (!c.isDigit() && !(c >= u'A' && c <= u'F'))
                return 0;
        parts[k] = digits.toInt(&ok, 16);
        if (!ok)
            return 0;
    }
    return parts[0] + parts[1] * 256 + parts[2] * 65536;
}

QString ColorToHTML(int32_t color)
{
    const auto c = quint32(color);
    return QStringLiteral("#%1%2%3")
        .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString GetTagValue(const QString &tag)
{
    const qsizetype eq = tag.indexOf(u'=');
    if (eq < 0)
        return {};
    QString value = tag.mid(eq + 1);
    if (value.startsWith(u'#'))
        value = QString::number(HTMLToColor(value));
    return value;
}

QVariant GetTagAttribute(const QString &tag, const QString &name)
{
    QString value;
    const qsizetype at = name.isEmpty() ? -1 : tag.indexOf(name);
    if (at >= 0) {
        qsizetype end = tag.indexOf(u' ', at);
        if (end < 0)
            end = tag.size();
        value = GetTagValue(tag.mid(at, end - at));
    }
    if (name == QLatin1String("ALIGN")) {
        if (value == QLatin1String("RIGHT"))
            return QVariant(int32_t(2));
        if (value == QLatin1String("CENTRE") || value == QLatin1String("CENTER"))
            return QVariant(int32_t(1));
        return QVariant(int32_t(0));
    }
    if (value.isEmpty())
        return QVariant(0.0f);
    bool ok = false;
    const float number = value.toFloat(&ok); // QString::toFloat reads "." in every locale
    // toFloat also takes "NAN" and "INF", which are no numbers here: they stay text.
    if (ok && std::isfinite(number))
        return QVariant(number);
    return QVariant(value);
}

bool InlineMarkup::RecogniseTag(const QString &upperTag, TagKind &kind)
{
    const bool exactOnly = upperTag.size() < 3 || upperTag.startsWith(u'/');
    for (const TagRow &row : TagTable) {
        const QString name = QString::fromUtf16(row.name);
        if (exactOnly ? (row.exact && upperTag == name) : (!row.exact && upperTag.startsWith(name))) {
            kind = row.kind;
            return true;
        }
    }
    return false;
}

double InlineMarkup::LeadingNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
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
    if (!any)
        return 0;
    value = std::min(value, NumberLimit);
    return negative ? -value : value;
}

int32_t InlineMarkup::ColorValue(const QString &value)
{
    bool ok = false;
    const qlonglong number = value.trimmed().toLongLong(&ok);
    if (!ok || number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return 0;
    return int32_t(number);
}

float InlineMarkup::ClampFontSize(float points)
{
    if (!(points >= MinFontSize))
        return MinFontSize;
    return std::min(points, MaxFontSize);
}

void InlineMarkup::MeasureBlock(zcFormatBlock &block)
{
    if (!block.ItemChanged())
        return;
    zcMeasureDevice &dev = measureDevice();
    setBaseFont(block, dev);
    const float lineSpacing = block.LineSpacingTwip();
    const float defaultLineHeight = dev.textHeight(QStringLiteral("H")) + lineSpacing;

    const float w = lineWidthOf(block, dev);
    if (!(w > 0)) {
        block.setLineHeights({0.0f, 0.0f});
        block.setLineCount(1);
        return;
    }

    const float top = block.Absolute() ? 0.0f : block.TopTwip();
    int32_t n = 0;
    double h = top;
    std::vector<float> heights{0.0f};
    float width = block.WidthTwip();
    double total = 0;
    float widest = 0;

    const float endWidth = scanBlock(block, w, widest, [&](const QString &, float lineW, float tallest, bool forced) {
        if (forced)
            return;
        ++n;
        heights.push_back(tallest + lineSpacing);
        h += double(tallest) + lineSpacing;
        width = std::max(width, lineW);
        total = roundHalfEven(total + lineW);
    });
    if (n < 2) {
        if (width > endWidth)
            width = endWidth;
    } else {
        width = endWidth;
    }
    if (n == 0) {
        n = 1;
        heights = {0.0f, defaultLineHeight};
        h = double(top) + defaultLineHeight;
    }
    if (block.ShowBorder()) {
        const float line = dev.twipsPerPixelY() * float(block.BorderLine());
        if (block.BorderStyle() & fbsTop) {
            heights[1] += line;
            h += line;
        }
        if (block.BorderStyle() & fbsBottom) {
            heights[size_t(n)] += line;
            h += line;
        }
    }
    const float margin = block.BorderMarginTwip();
    h += 2.0 * margin;
    heights[1] += margin;
    heights[size_t(n)] += margin;

    float rowHeight = float(h) - top;
    if (block.Absolute())
        rowHeight = block.MaxHeightTwip() > 0 ? block.MaxHeightTwip() : float(h);
    block.setMeasured({n, std::move(heights), float(h), rowHeight, width,
                       int32_t(std::clamp(total, double(std::numeric_limits<int32_t>::min()),
                                          double(std::numeric_limits<int32_t>::max()))),
                       widest});
}

std::vector<InlineMarkup::Line> InlineMarkup::BreakLines(zcFormatBlock &block)
{
    zcMeasureDevice &dev = measureDevice();
    setBaseFont(block, dev);
    const float w = lineWidthOf(block, dev);
    std::vector<Line> lines;
    if (!(w > 0))
        return lines;
    float widest = 0;
    scanBlock(block, w, widest, [&](const QString &text, float lineW, float, bool forced) {
        lines.push_back({text, lineW, !forced});
    });
    return lines;
}

QString InlineMarkup::SubstitutePageFields(const QString &text, int pageNumber, int pageTotal, const QString &appName)
{
    const QDateTime now = clockSource() ? clockSource()() : QDateTime::currentDateTime();
    const QLocale &locale = localeSource();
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
    for (const auto &[field, value] : fields)
        out.replace(field, value, Qt::CaseInsensitive);
    return out;
}

void InlineMarkup::setClock(std::function<QDateTime()> clock)
{
    clockSource() = std::move(clock);
}

void InlineMarkup::setLocale(const QLocale &locale)
{
    localeSource() = locale;
}

void InlineMarkup::resetClockAndLocale()
{
    clockSource() = nullptr;
    localeSource() = QLocale::system();
}
