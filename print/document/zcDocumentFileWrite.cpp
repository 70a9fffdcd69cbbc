// Writing the document file (zcDocumentFile.h).

#include "print/document/CompressedFile.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcDocumentFile.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcLimits.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"

#include <QBuffer>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

using namespace zcDocumentFile;

namespace {

// Converts a length in twips to the unit of the page state's current scale mode. It is used to add
// the reflow shift, which is kept in twips, to tops that are written in that unit.
float fromTwips(float v) { return ConvertFromTwips(pageState().gScaleMode, v); }

// Where an item stands, for the trailer and for messages: the collection's letter
// (A absolute items, D document items, T templates, B the image bank, H and F with
// the page-type digit for headers and footers, P the page settings) and a position.
struct Place {
    // One letter, or for headers and footers a letter followed by a digit computed as '0' plus the
    // page type.
    QByteArray collection;
    int32_t position = 1;

    // A two-byte collection shows its digit in place of the position, so "F1" gives "footer 1". A
    // single letter shows the position, so "D" at 3 gives "document item 3". Anything else, such
    // as "P", gives "the page settings".
    QString describe() const
    {
        static const std::pair<char, const char*> names[] = {{'A', "absolute item"}, {'D', "document item"},
                                                             {'T', "template"},      {'B', "image bank entry"},
                                                             {'H', "header"},        {'F', "footer"}};
        for (const auto& [c, name] : names)
            if (collection.startsWith(c))
                return collection.size() > 1
                           ? QStringLiteral("%1 %2").arg(QLatin1String(name), QLatin1String(collection.mid(1)))
                           : QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(position);
        return QStringLiteral("the page settings");
    }
};

// Decimal forms as the published format writes them: at most seven significant
// digits, the period as separator, and never an exponent.
char* writeDecimal(char* p, float value)
{
    // The comparison is true for -0.0 as well, so -0 is written as "0".
    const double v = value == 0 ? 0.0 : double(value); // no "-0"
    char buf[40];
    // The general format with precision 7 gives at most seven significant digits. It switches to
    // the exponent form only for very large or very small values, and 40 bytes hold any double
    // printed this way.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
    const std::string_view g(buf, size_t(res.ptr - buf));
    const size_t e = g.find('e');
    // Without an exponent the general form is already the wanted text, e.g. 1234.5 is written as
    // "1234.5".
    if (e == std::string_view::npos) {
        std::memcpy(p, g.data(), g.size());
        return p + g.size();
    }
    // d.dddddde±x: the digits without the point, then placed by the exponent.
    std::string_view mantissa = g.substr(0, e);
    int exponent = 0;
    // The '+' after the 'e' is skipped because std::from_chars accepts a leading '-' but not a
    // '+'.
    std::from_chars(g.data() + e + 1 + (g[e + 1] == '+'), g.data() + g.size(), exponent);
    if (mantissa.front() == '-') {
        *p++ = '-';
        mantissa.remove_prefix(1);
    }
    // Seven significant digits at most, so 16 bytes are enough.
    char digits[16];
    size_t n = 0;
    for (char c : mantissa)
        if (c != '.') digits[n++] = c;
    while (n > 1 && digits[n - 1] == '0') --n;
    // Example: 1.5e+07 gives the digits "15" and exponent 7, which is written as "15000000".
    // 1.5e-05 is written as "0." then four zeros then "15", giving "0.000015".
    if (exponent >= 0) {
        for (size_t i = 0; i < size_t(exponent) + 1; ++i) *p++ = i < n ? digits[i] : '0';
        if (n > size_t(exponent) + 1) {
            *p++ = '.';
            for (size_t i = size_t(exponent) + 1; i < n; ++i) *p++ = digits[i];
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -exponent - 1; ++i) *p++ = '0';
        std::memcpy(p, digits, n);
        p += n;
    }
    return p;
}

// A value the text part cannot hold as it stands, kept exactly in the trailer.
struct ExactText {
    Place place;
    const char* field;
    QString value;
};

// Writes the uncompressed text part line by line through the raw pointer m_p into one QByteArray,
// ending every line with CR LF. It also collects the values whose text could not be kept as it
// stands. take() finishes the writing.
class TextPartWriter {
public:
    // The buffer starts uninitialized at the estimated size. m_p is the write position and m_end
    // the end of the allocation; bytes after m_p mean nothing until take() trims them.
    explicit TextPartWriter(qsizetype expected) : m_bytes(expected, Qt::Uninitialized)
    {
        m_p = m_bytes.data();
        m_end = m_p + m_bytes.size();
    }

    // Room for the next n bytes; the estimate made at the start makes this rare.
    void room(qsizetype n)
    {
        if (m_end - m_p >= n) return;
        const qsizetype used = m_p - m_bytes.data();
        // The buffer at least doubles. m_p and m_end are rebuilt from the used count because the
        // resize may move the data, so any char* taken before a room call is stale after it.
        m_bytes.resize(std::max(used + n, m_bytes.size() * 2));
        m_p = m_bytes.data() + used;
        m_end = m_bytes.data() + m_bytes.size();
    }
    // Writes two bytes without checking; every caller includes these two bytes in its own room
    // call.
    void lineEnd()
    {
        *m_p++ = '\r';
        *m_p++ = '\n';
    }
    void raw(std::string_view line)
    {
        room(qsizetype(line.size()) + 2);
        std::memcpy(m_p, line.data(), line.size());
        m_p += line.size();
        lineEnd();
    }
    void whole(qint64 n)
    {
        // 24 bytes hold the longest qint64, 20 characters, plus CR LF.
        room(24);
        m_p = std::to_chars(m_p, m_end, n).ptr;
        lineEnd();
    }
    void decimal(float v)
    {
        // 64 bytes cover the widest output of writeDecimal. For example, -1.401298e-45 becomes
        // "-0." plus 44 zeros plus 7 digits, which is 54 bytes, and the line end brings it to 56.
        room(64);
        m_p = writeDecimal(m_p, v);
        lineEnd();
    }
    void flag(bool b) { raw(b ? std::string_view("True") : std::string_view("False")); }
    // A number on a line of its own, as text output prints it: a sign place, the
    // number, a blank.
    void numberLine(qint64 n)
    {
        room(28);
        // Example: 5 becomes " 5 \r\n" and -5 becomes "-5 \r\n".
        if (n >= 0) *m_p++ = ' ';
        m_p = std::to_chars(m_p, m_end, n).ptr;
        *m_p++ = ' ';
        lineEnd();
    }
    void numberLine(float v)
    {
        room(68);
        // Written as !(v < 0) so that zero and -0, which writeDecimal prints as "0", also get the
        // leading blank.
        if (!(v < 0)) *m_p++ = ' ';
        m_p = writeDecimal(m_p, v);
        *m_p++ = ' ';
        lineEnd();
    }
    // A one-line text field. A character outside Latin-1 is written as "?" and a line
    // break as a blank, as a reader of the format can take them; the exact text goes
    // to the trailer.
    void field(const QString& text, const Place& place, const char* name)
    {
        room(text.size() + 2);
        if (latin1(text, true)) m_exact.push_back({place, name, text});
        lineEnd();
    }
    // A block text between its markers, one line per line. A line that reads as the
    // end marker would end the text early for every reader: it gets a leading blank
    // here and the exact text goes to the trailer, unless the text is not kept at all.
    void blockText(const QString& text, const Place& place, bool kept)
    {
        raw(TextStart);
        // Each line moved aside takes one byte more; no pointer below outlives a resize.
        room(text.size() + text.size() / qsizetype(TextEnd.size()) + 4);
        char* const start = m_p;
        bool exact = latin1(text, false);
        // Only the bytes just written are searched. After a hit the search goes on from past the
        // start of the marker, so the same marker is not found and shifted twice.
        for (char* at = start;
             (at = static_cast<char*>(memmem(at, size_t(m_p - at), TextEnd.data(), TextEnd.size())));) {
            // Only a CR LF pair counts as a line break here, both before and after the marker.
            const bool lineStart = at == start || (at - start >= 2 && at[-2] == '\r' && at[-1] == '\n');
            char* const after = at + TextEnd.size();
            const bool lineEnds = after == m_p || (m_p - after >= 2 && after[0] == '\r' && after[1] == '\n');
            if (lineStart && lineEnds) {
                // The rest of the text moves one byte right to make room for the leading blank.
                // The reservation above guarantees the extra byte exists.
                std::memmove(at + 1, at, size_t(m_p - at));
                *at = ' ';
                ++m_p;
                exact = true;
            }
            at = after;
        }
        // When kept is false, no trailer entry is made even if characters were lost.
        if (exact && kept) m_exact.push_back({place, "Text", text});
        lineEnd();
        raw(TextEnd);
    }

    const std::vector<ExactText>& exactTexts() const { return m_exact; }
    QByteArray take()
    {
        // Trims the buffer to what was written and moves it out, leaving the writer's buffer
        // empty.
        m_bytes.resize(m_p - m_bytes.data());
        return std::move(m_bytes);
    }

private:
    // Writes the characters one byte each; true when one of them could not be kept.
    bool latin1(const QString& text, bool oneLine)
    {
        // Reads the UTF-16 units directly. The caller must already have reserved n bytes at m_p.
        const auto* s = reinterpret_cast<const char16_t*>(text.constData());
        const qsizetype n = text.size();
        char16_t worst = 0;
        for (qsizetype i = 0; i < n; ++i) {
            // OR-ing every unit lets one comparison after the loop tell whether any unit was 0x100
            // or above, because the OR of values below 0x100 stays below 0x100.
            worst |= s[i];
            m_p[i] = s[i] < 0x100 ? char(s[i]) : '?';
        }
        bool lost = worst >= 0x100;
        // Only one-line fields lose their line breaks; block text keeps them as they are.
        if (oneLine) {
            for (qsizetype i = 0; i < n; ++i)
                if (m_p[i] == '\r' || m_p[i] == '\n') {
                    m_p[i] = ' ';
                    lost = true;
                }
        }
        m_p += n;
        return lost;
    }

    QByteArray m_bytes;
    char* m_p = nullptr;
    char* m_end = nullptr;
    std::vector<ExactText> m_exact;
};

// An upper bound of the text part's size, so that it is written into one buffer.
qsizetype expectedSize(const zcDocument& doc)
{
    // Each fixed part counts a record's lines at 24 bytes each. Text lengths count UTF-16 units,
    // which latin1 writes one byte each.
    constexpr qsizetype FormatFixed = 26 * 24 + 32;
    constexpr qsizetype TextFixed = 8 * 24;
    constexpr qsizetype ImageFixed = 20 * 24;
    // Besides the items, the estimate allows 4096 bytes, the application name, and a fixed
    // allowance of ten format blocks for headers and footers. If the trailer or anything else
    // outgrows it, room() enlarges the buffer.
    qsizetype total = 4096 + doc.AppName().size() + 10 * (FormatFixed + 256);
    for (const zcolDocItems* items : {&doc.AbsoluteItems(), &doc.DocumentItems(), &doc.Templates()}) {
        for (int32_t i = 1; i <= items->Count(); ++i) {
            const auto item = items->ItemAt(i);
            switch (item->ItemType()) {
            case TextBlock_dot: {
                const auto& t = static_cast<const zcTextBlock&>(*item);
                total += TextFixed + t.Key().size() + t.Template().size() + t.Text().size();
                break;
            }
            case Image_dot: total += ImageFixed + item->Key().size() + 256; break;
            // Every other item type is counted as a format block, as in Save.
            default: {
                const auto& b = static_cast<const zcFormatBlock&>(*item);
                total += FormatFixed + b.Key().size() + b.FontName().size() + b.Text().size();
            }
            }
        }
    }
    // Each bank key takes its length plus CR LF.
    for (int32_t k = 1; k <= doc.ImageBank().Count(); ++k) total += doc.ImageBank().ItemAt(k)->Key().size() + 2;
    return total;
}

// What the reader would refuse is not saved at all: the setters take values that no
// file may hold, and the file is refused with the item and the value named.
[[noreturn]] void unreadable(const Place& place, const char* what, const QString& value)
{
    // Example message: "…the FontSize 0 of document item 3 cannot be read back." Because Save
    // opens the file only after the whole text part is built, a refusal leaves any existing file
    // untouched.
    throw zcError(zcError::InvalidPropertyValue, Source,
                  QStringLiteral("The document cannot be saved: the %1 %2 of %3 cannot be read back.")
                      .arg(QLatin1String(what), value, place.describe()));
}

void checkFormatBlock(const zcFormatBlock& b, const Place& place)
{
    // Only the fields whose allowed values zcLimits restricts are checked here.
    if (!zcLimits::isNewPage(b.NewPage())) unreadable(place, "NewPage", QString::number(b.NewPage()));
    if (!zcLimits::isAlignment(b.Alignment())) unreadable(place, "Alignment", QString::number(b.Alignment()));
    if (!zcLimits::isFontSize(b.FontSize())) unreadable(place, "FontSize", QString::number(double(b.FontSize())));
    if (!zcLimits::isBorderStyle(b.BorderStyle())) unreadable(place, "BorderStyle", QString::number(b.BorderStyle()));
}

void writeFormatBlock(TextPartWriter& w, const zcFormatBlock& b, const Place& place)
{
    checkFormatBlock(b, place);
    // The top is stored with the reflow shift added; the sum must still read back.
    if (!zcLimits::isLength(b.TopTwip() + b.ReflowOffset()))
        throw zcError(zcError::InvalidPropertyValue, Source,
                      QStringLiteral("The document cannot be saved: %1 is moved down beyond any page (%2 twips).")
                          .arg(place.describe())
                          .arg(double(b.TopTwip() + b.ReflowOffset())));
    // A template block keeps its own type code; every other format block is recorded as
    // FormatBlock_dot.
    w.whole(b.ItemType() == TemplateBlock_dot ? TemplateBlock_dot : FormatBlock_dot);
    w.field(b.Key(), place, "Key");
    w.flag(b.KeepWithNext());
    w.flag(b.VAlignNextItem());
    w.flag(b.Absolute());
    // AbsPage and MaxHeight appear only for absolute blocks, so the record's line count depends on
    // this flag.
    if (b.Absolute()) {
        w.whole(b.AbsPage());
        w.decimal(b.MaxHeight());
    }
    // Top is in the scale-mode unit, while the reflow shift is in twips and is converted before
    // being added.
    w.decimal(b.Top() + fromTwips(b.ReflowOffset()));
    w.decimal(b.IndentLeft());
    w.decimal(b.IndentRight());
    w.whole(b.Underline());
    w.whole(b.UnderlineAll());
    w.whole(b.NewPage());
    w.whole(b.Alignment());
    w.field(b.FontName(), place, "FontName");
    w.decimal(b.FontSize());
    w.whole(b.FontColor());
    w.flag(b.FontItalic());
    w.flag(b.FontBold());
    w.flag(b.FontUnderline());
    w.decimal(b.LineSpacing());
    w.flag(b.ShowBorder());
    // Colour, line and shading are written only when the border is shown.
    if (b.ShowBorder()) {
        w.whole(b.BorderColor());
        w.whole(b.BorderLine());
        w.whole(b.BorderShading());
    }
    w.decimal(b.BorderMargin());
    // Every reader empties a template's text when it marks the block a template: the
    // record carries it as the format has it, and nothing brings it back.
    w.blockText(b.Text(), place, place.collection != "T");
}

void writeTextBlock(TextPartWriter& w, const zcTextBlock& b, const Place& place)
{
    // BorderStyle is checked although the record does not hold it. It reaches the file through the
    // trailer when it differs from its initial value.
    if (!zcLimits::isNewPage(b.NewPage())) unreadable(place, "NewPage", QString::number(b.NewPage()));
    if (!zcLimits::isBorderStyle(b.BorderStyle())) unreadable(place, "BorderStyle", QString::number(b.BorderStyle()));
    w.whole(TextBlock_dot);
    w.field(b.Key(), place, "Key");
    w.flag(b.KeepWithNext());
    w.flag(b.UseTemplateKeepNext());
    w.field(b.Template(), place, "Template");
    w.blockText(b.Text(), place, true);
}

void checkImage(const zcImage& img, const Place& place)
{
    // refuse never returns, since unreadable always throws.
    const auto refuse = [&](const char* what, const QString& value) { unreadable(place, what, value); };
    if (!zcLimits::isAlignment(img.Alignment())) refuse("Alignment", QString::number(img.Alignment()));
    if (!zcLimits::isNewPage(img.NewPage())) refuse("NewPage", QString::number(img.NewPage()));
    if (!zcLimits::isBorderStyle(img.BorderStyle())) refuse("BorderStyle", QString::number(img.BorderStyle()));
    // Each length is checked in twips, with Top including the reflow shift exactly as
    // writeImageItem stores it.
    const std::pair<const char*, float> lengths[] = {{"Height", img.PictureHeightTwip()},
                                                     {"Left", img.LeftTwip()},
                                                     {"Top", img.TopTwip() + img.ReflowOffset()},
                                                     {"Width", img.PictureWidthTwip()},
                                                     {"BorderMargin", img.BorderMarginTwip()}};
    for (const auto& [what, twips] : lengths)
        if (!zcLimits::isLength(twips)) refuse(what, QString::number(double(twips)) + QStringLiteral(" twips"));
}

QByteArray pictureBytes(const QImage& picture)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The picture is encoded as BMP in memory. A null image or a failed encoding stops the save
    // with InvalidPicture.
    if (picture.isNull() || !picture.save(&buffer, "BMP"))
        throw zcError(zcError::InvalidPicture, Source, QStringLiteral("A picture of the document cannot be saved."));
    return out;
}

// Returns the picture blob the record needs, or an empty array for a bank image.
QByteArray writeImageItem(TextPartWriter& w, const zcImage& img, const Place& place)
{
    checkImage(img, place);
    w.whole(Image_dot);
    w.field(img.Key(), place, "Key");
    w.flag(img.KeepWithNext());
    w.flag(img.VAlignNextItem());
    w.flag(img.Absolute());
    if (img.Absolute()) w.whole(img.AbsPage());
    w.whole(img.Alignment());
    w.flag(img.AspectRatio());
    w.decimal(img.Height());
    w.decimal(img.Left());
    w.whole(img.NewPage());
    w.decimal(img.Top() + fromTwips(img.ReflowOffset()));
    w.decimal(img.Width());
    w.flag(img.ShowBorder());
    if (img.ShowBorder()) {
        w.whole(img.BorderColor());
        w.whole(img.BorderLine());
        w.whole(img.BorderShading());
    }
    w.decimal(img.BorderMargin());
    // For a bank image only its bank key is written. The picture itself is stored once, with the
    // bank entry.
    w.flag(img.UseImageBank());
    if (img.UseImageBank()) {
        w.field(img.ImageBankKey(), place, "ImageBankKey");
        return {};
    }
    return pictureBytes(img.Picture());
}

// A numeric property the text part does not hold. It is written to the trailer only where it
// differs from initial. get reads it from an item whose kind matches kind, and the casts in the
// table rely on that match.
struct NumberField {
    Kind kind;
    const char* name;
    int (*get)(const zcDocItem&);
    int initial;
};

// clang-format off
constexpr NumberField NumberFields[] = {
    {Kind::Format, "BorderStyle", [](const zcDocItem &i) { return int(static_cast<const zcFormatBlock &>(i).BorderStyle()); }, fbsAll},
    {Kind::Format, "ColumnSpan", [](const zcDocItem &i) { return int(i.ColumnSpan()); }, 1},
    {Kind::Text, "BorderStyle", [](const zcDocItem &i) { return int(static_cast<const zcTextBlock &>(i).BorderStyle()); }, fbsNone},
    {Kind::Text, "NewPage", [](const zcDocItem &i) { return int(i.NewPage()); }, None_np},
    {Kind::Text, "VAlignNextItem", [](const zcDocItem &i) { return int(i.VAlignNextItem()); }, 0},
    {Kind::Image, "BorderStyle", [](const zcDocItem &i) { return int(static_cast<const zcImage &>(i).BorderStyle()); }, fbsAll},
    {Kind::Image, "ColumnSpan", [](const zcDocItem &i) { return int(i.ColumnSpan()); }, 1},
};
// clang-format on

class TrailerWriter {
public:
    // One line per run, in the form: collection, kind character, from-to, field name, value.
    // Example: "D <kind> 3-7 NewPage 2".
    void number(const QByteArray& collection, Kind kind, int32_t from, int32_t to, const char* name, int value)
    {
        m_text += collection + ' ' + char(kind) + ' ' + QByteArray::number(from) + '-' + QByteArray::number(to) + ' ' +
                  name + ' ' + QByteArray::number(value) + "\r\n";
    }
    // A text entry covers one position, written as position-position. Percent-encoding keeps
    // blanks, line breaks and non-Latin-1 characters on one ASCII line.
    void text(const ExactText& e, char kind)
    {
        m_text += e.place.collection + ' ' + kind + ' ' + QByteArray::number(e.place.position) + '-' +
                  QByteArray::number(e.place.position) + ' ' + e.field + ' ' + QUrl::toPercentEncoding(e.value) +
                  "\r\n";
    }
    // The runs of one collection's values that differ from an item's initial ones,
    // found in one walk over the items.
    void runs(const QByteArray& collection, const zcolDocItems& items)
    {
        struct Run {
            int32_t from = 0, to = 0;
            int value = 0;
        };
        constexpr size_t Fields = std::size(NumberFields);
        // from == 0 marks "no run open", which works because positions start at 1.
        Run open[Fields];
        const auto close = [&](size_t k) {
            if (open[k].from) {
                const NumberField& f = NumberFields[k];
                number(collection, f.kind, open[k].from, open[k].to, f.name, open[k].value);
            }
            open[k].from = 0;
        };
        for (int32_t i = 1; i <= items.Count(); ++i) {
            const zcDocItem& item = *items.ItemAt(i);
            const Kind kind = kindOf(item);
            for (size_t k = 0; k < Fields; ++k) {
                const NumberField& f = NumberFields[k];
                if (f.kind != kind) continue;
                const int v = f.get(item);
                if (open[k].from && v == open[k].value) {
                    open[k].to = i;
                    continue;
                }
                close(k);
                if (v != f.initial) open[k] = {i, i, v};
            }
        }
        // Runs still open after the last item are written here.
        for (size_t k = 0; k < Fields; ++k) close(k);
    }
    bool isEmpty() const { return m_text.isEmpty(); }
    const QByteArray& text() const { return m_text; }

private:
    QByteArray m_text;
};

} // namespace

// Refuses an unreadable scale mode, then writes the page settings, headers and footers, the
// absolute items, document items and templates, and the image bank. It then adds the trailer,
// compresses the text and each picture, and writes everything. Any failure throws zcError;
// otherwise the method returns true.
bool zcDocument::Save(const QString& Filename) const
{
    if (!zcLimits::isScaleMode(pageState().gScaleMode))
        unreadable({"P", 1}, "ScaleMode", QString::number(pageState().gScaleMode));
    TextPartWriter w(expectedSize(*this));
    TrailerWriter trailer;
    std::vector<QByteArray> pictures;
    w.raw(Title);
    // Page size and scale mode are written as whole numbers, the margins as decimals.
    w.numberLine(qint64(m_pageSize));
    w.numberLine(qint64(pageState().gScaleMode));
    w.numberLine(m_marginLeft);
    w.numberLine(m_marginRight);
    w.numberLine(m_marginTop);
    w.numberLine(m_marginBottom);
    w.field(m_appName, {"P", 1}, "AppName");
    // For Head then Foot, each page type gets its shown flag, followed by a format block only when
    // it is shown.
    for (const auto& [word, letter, shownFlags] : {std::tuple{QStringLiteral("Head"), 'H', &m_showHeader},
                                                   std::tuple{QStringLiteral("Foot"), 'F', &m_showFooter}}) {
        for (int type = Standard_hf; type <= EvenPage_hf; ++type) {
            w.flag((*shownFlags)[size_t(type)]);
            if (!(*shownFlags)[size_t(type)]) continue;
            // Example: letter 'H' and a page type of 2 give collection "H2".
            const QByteArray collection = QByteArray(1, letter) + char('0' + type);
            const auto block = headFootBlock(word, type);
            writeFormatBlock(w, *block, {collection, 1});
            // Each header or footer block is a collection of one item, so its differing number
            // fields go straight to the trailer as a 1-1 run.
            for (const NumberField& f : NumberFields)
                if (f.kind == Kind::Format && f.get(*block) != f.initial)
                    trailer.number(collection, Kind::Format, 1, 1, f.name, f.get(*block));
        }
    }
    // Writes the count, then each item by its type. A picture blob is kept for each image not
    // using the bank, in item order, and the collection's trailer runs are added last.
    const auto writeItems = [&](const zcolDocItems& items, const char* collection) {
        w.numberLine(qint64(items.Count()));
        for (int32_t i = 1; i <= items.Count(); ++i) {
            const auto& item = items.ItemAt(i);
            const Place place{collection, i};
            switch (item->ItemType()) {
            case TextBlock_dot: writeTextBlock(w, static_cast<const zcTextBlock&>(*item), place); break;
            case Image_dot: {
                const auto& img = static_cast<const zcImage&>(*item);
                QByteArray blob = writeImageItem(w, img, place);
                if (!img.UseImageBank()) pictures.push_back(std::move(blob));
                break;
            }
            default: writeFormatBlock(w, static_cast<const zcFormatBlock&>(*item), place);
            }
        }
        trailer.runs(collection, items);
    };
    writeItems(*m_absoluteItems, "A");
    writeItems(*m_documentItems, "D");
    writeItems(*m_templates, "T");
    // Bank pictures come after all item pictures, so the blob order follows the A, D, T
    // collections and then the bank, in the same order as their records.
    w.numberLine(qint64(m_imageBank->Count()));
    for (int32_t k = 1; k <= m_imageBank->Count(); ++k) {
        const auto entry = m_imageBank->ItemAt(k);
        pictures.push_back(pictureBytes(entry->Picture()));
        w.field(entry->Key(), {"B", k}, "Key");
    }
    // Exact texts are only known once all writing is done. The kind for each is 'k' for bank keys,
    // the format kind for header and footer collections of two bytes, '-' for the page settings,
    // and the item's own kind otherwise.
    for (const ExactText& e : w.exactTexts()) {
        char kind = '-';
        if (e.place.collection == "B") {
            kind = 'k';
        } else if (e.place.collection.size() == 2) {
            kind = char(Kind::Format);
        } else if (e.place.collection != "P") {
            const zcolDocItems& items = e.place.collection == "A"   ? *m_absoluteItems
                                        : e.place.collection == "D" ? *m_documentItems
                                                                    : *m_templates;
            kind = char(kindOf(*items.Item(e.place.position)));
        }
        trailer.text(e, kind);
    }
    // The trailer section is written only when it has at least one line.
    if (!trailer.isEmpty()) {
        w.raw(TrailerStart);
        const QByteArray& t = trailer.text();
        w.room(t.size());
        for (qsizetype from = 0; from < t.size();) {
            // Every trailer line ends with CR LF, so indexOf always finds one. raw writes that CR
            // LF again after the line.
            const qsizetype to = t.indexOf("\r\n", from);
            w.raw(std::string_view(t.constData() + from, size_t(to - from)));
            from = to + 2;
        }
        w.raw(TrailerEnd);
    }

    // The text part and each picture are compressed separately, and each gets its own size in the
    // header.
    const QByteArray textBlob = CompressBytes(w.take());
    for (QByteArray& p : pictures) p = CompressBytes(std::move(p));
    qint64 total = textBlob.size();
    for (const QByteArray& p : pictures) total += p.size();
    // The header stores the count and sizes in 32-bit fields, so anything larger is refused before
    // the file is opened.
    if (textBlob.size() > Int32Max || total > Int32Max || pictures.size() > size_t(Int32Max))
        throw zcError(zcError::InvalidArgument, Source,
                      QStringLiteral("The document is too large for a document file."));
    // Header layout: Magic, the picture count, the text blob size, each picture's size in blob
    // order, then a CR.
    QByteArray header = QByteArray(Magic.data(), qsizetype(Magic.size())) + LongToBytes(int32_t(pictures.size())) +
                        LongToBytes(int32_t(textBlob.size()));
    for (const QByteArray& p : pictures) header += LongToBytes(int32_t(p.size()));
    header += '\r';

    // The new file replaces the old one only once it is complete.
    QSaveFile file(Filename);
    if (!file.open(QIODevice::WriteOnly))
        throw zcError(zcError::FileError, Source,
                      QStringLiteral("Cannot write %1: %2").arg(Filename, file.errorString()));
    file.write(header);
    file.write(textBlob);
    for (const QByteArray& p : pictures) file.write(p);
    // The individual write results are not checked; QSaveFile's commit reports an earlier failed
    // write and then discards the temporary file.
    if (!file.commit())
        throw zcError(zcError::FileError, Source,
                      QStringLiteral("Cannot write %1: %2").arg(Filename, file.errorString()));
    return true;
}
