// The document file: a binary header line, the compressed text part and one
// compressed picture per picture. The file is outside input: every size is checked
// against the bytes actually there before anything is built from it, the whole file
// is read into a new document, and only a complete read replaces this one.

#include "print/document/CompressedFile.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"

#include "platform/messageBox.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Every zcError thrown while reading or writing the document file names this as its source.
const QString Source = QStringLiteral("zcDocument");
// The file's first seven bytes; Load reads the picture count just after them, at offset 7, and the
// text-part length at offset 11.
const QByteArray Magic = QByteArrayLiteral("zPrint2");
// The first line of the decompressed text part. Load answers false without throwing when it
// differs, after the header checks have passed.
const QByteArray Title = QByteArrayLiteral("Folvio Document");
// Every block's text stands between these two marker lines, and any extension fields come just
// before the start marker.
const QByteArray TextStart = QByteArrayLiteral("<TextContent>");
const QByteArray TextEnd = QByteArrayLiteral("</TextContent>");
// Every line the writer makes ends in CR LF, and the reader splits only there, so a lone CR or LF
// is part of a line's content.
const QByteArray LineEnd = QByteArrayLiteral("\r\n");
// Seven magic bytes, a four-byte picture count and a four-byte text-part length make 15. One
// four-byte length per picture and a single CR follow them.
constexpr int HeaderFixed = 15; // magic, picture count, text-part length

// Every structural failure of reading ends here. Inside Load the catch puts the thread's page
// state back and rethrows, so this document stays as it was.
[[noreturn]] void damaged(const QString &why)
{
    throw zcError(zcError::DamagedFile, Source, QStringLiteral("The document file is damaged: ") + why);
}

// Reads one four-byte header length. Fewer than four bytes is damage, and so is a first byte with
// its top bit set, before BytesToLong sees it.
qint64 headerNumber(const QByteArray &bytes)
{
    if (bytes.size() < 4 || (uchar(bytes[0]) & 0x80))
        damaged(QStringLiteral("a length in its header is not valid"));
    return BytesToLong(bytes);
}

// Converts a twip value into the thread's current unit (gScaleMode), so that it can be added to an
// item field held in that unit.
float fromTwips(float v) { return ConvertFromTwips(pageState().gScaleMode, v); }

// ---- writing -------------------------------------------------------------------

QByteArray decimalText(float v)
{
    // Negative zero compares equal to zero, so assigning 0 makes it print as "0".
    if (v == 0)
        v = 0; // no "-0"
    return QByteArray::number(double(v), 'g', 7);
}

// The reader trims and lowercases before comparing, so any case of these words reads back.
QByteArray boolText(bool b) { return b ? QByteArrayLiteral("True") : QByteArrayLiteral("False"); }

// A block text line that reads as the end marker would end the text early; such
// lines, and lines that already look escaped, get one more leading backslash.
bool looksLikeTextEnd(const QByteArray &line)
{
    // Leading backslashes are skipped, so "\</TextContent>" and "\\</TextContent>" count as well.
    // The writer adds one backslash and the reader removes one, so a text line of any number of
    // backslashes before the marker round-trips unchanged.
    qsizetype i = 0;
    while (i < line.size() && line[i] == '\\')
        ++i;
    return line.mid(i) == TextEnd;
}

// Gathers the uncompressed text part as CR LF lines in bytes. Save compresses it only once every
// record is in, because the header stores the compressed length.
class TextPartWriter
{
public:
    QByteArray bytes;

    // One field that must stay on its line: a line break in it would forge the records
    // after it, so the save is refused before anything is written.
    void field(const QString &text, const char *what)
    {
        // The check runs before any file is opened, so a refused field leaves the target file
        // untouched.
        if (text.contains(QLatin1String("\r\n")))
            throw zcError(zcError::InvalidPropertyValue, Source,
                          QStringLiteral("A line break cannot be saved in the %1 \"%2\".")
                              .arg(QLatin1String(what), text.left(40)));
        raw(text.toLatin1());
    }
    void raw(const QByteArray &line) { bytes.append(line).append(LineEnd); }
    void whole(qint64 n) { raw(QByteArray::number(n)); }
    void decimal(float v) { raw(decimalText(v)); }
    void flag(bool b) { raw(boolText(b)); }
    // A number on a line of its own, as text output prints it: a sign place, the number, a blank.
    void numberLine(float v) { raw((v < 0 ? QByteArray() : QByteArrayLiteral(" ")) + decimalText(v) + ' '); }
    void blockText(const QString &text)
    {
        // For the text "a\r\nb" this writes the start marker, "a", "b" and the end marker. An
        // empty text still writes one empty line, which reads back as an empty string.
        raw(TextStart);
        // Lines are split at CR LF only: a lone CR or LF stays inside its line.
        const QByteArray all = text.toLatin1();
        qsizetype from = 0;
        while (true) {
            const qsizetype at = all.indexOf(LineEnd, from);
            QByteArray line = all.mid(from, at < 0 ? -1 : at - from);
            // A line that would read as the end marker gets one extra backslash; the reader strips
            // exactly one.
            raw(looksLikeTextEnd(line) ? QByteArray(1, '\\') + line : line);
            if (at < 0)
                break;
            // Moves past the two bytes of CR LF to the start of the next line.
            from = at + 2;
        }
        raw(TextEnd);
    }
    // Fields that older files did not keep; they stand between a record's last field
    // and its text, where older readers skip one line and newer ones read to the marker.
    void extension(const char *name, qint64 value) { raw(QByteArray(name) + '=' + QByteArray::number(value)); }
};

// The field order here must match readFormatBlock exactly. The item type comes first and is
// consumed by the reader's caller, not by readFormatBlock.
void writeFormatBlock(TextPartWriter &w, const zcFormatBlock &b)
{
    // A template-made block keeps its own type; every other block is recorded as a format block.
    w.whole(b.ItemType() == TemplateBlock_dot ? TemplateBlock_dot : FormatBlock_dot);
    w.field(b.Key(), "key");
    w.flag(b.KeepWithNext());
    w.flag(b.VAlignNextItem());
    w.flag(b.Absolute());
    // The page and maximum height exist only when the absolute flag is set, and the reader tests
    // the same flag before reading them.
    if (b.Absolute()) {
        w.whole(b.AbsPage());
        w.decimal(b.MaxHeight());
    }
    // The saved top includes the block's reflow offset converted from twips, so a reloaded block
    // carries that offset folded into its Top.
    w.decimal(b.Top() + fromTwips(b.ReflowOffset()));
    w.decimal(b.IndentLeft());
    w.decimal(b.IndentRight());
    w.whole(b.Underline());
    w.whole(b.UnderlineAll());
    w.whole(b.NewPage());
    w.whole(b.Alignment());
    w.field(b.FontName(), "font name");
    w.decimal(b.FontSize());
    w.whole(b.FontColor());
    w.flag(b.FontItalic());
    w.flag(b.FontBold());
    w.flag(b.FontUnderline());
    w.decimal(b.LineSpacing());
    w.flag(b.ShowBorder());
    // The border colour, line and shading are written only when a border is shown, and the reader
    // mirrors this.
    if (b.ShowBorder()) {
        w.whole(b.BorderColor());
        w.whole(b.BorderLine());
        w.whole(b.BorderShading());
    }
    w.decimal(b.BorderMargin());
    // BorderStyle is written only when it differs from a default-constructed block's, and
    // ColumnSpan only when it is not 1. A file without these lines reads back the defaults.
    if (b.BorderStyle() != zcFormatBlock().BorderStyle())
        w.extension("BorderStyle", b.BorderStyle());
    if (b.ColumnSpan() != 1)
        w.extension("ColumnSpan", b.ColumnSpan());
    w.blockText(b.Text());
}

// A text block records its key, two keep-with-next flags and its template name. VAlignNextItem,
// BorderStyle and NewPage are written as extensions only when they differ from a fresh
// zcTextBlock.
void writeTextBlock(TextPartWriter &w, const zcTextBlock &b)
{
    w.whole(TextBlock_dot);
    w.field(b.Key(), "key");
    w.flag(b.KeepWithNext());
    w.flag(b.UseTemplateKeepNext());
    w.field(b.Template(), "template name");
    const zcTextBlock initial;
    if (b.VAlignNextItem() != initial.VAlignNextItem())
        w.extension("VAlignNextItem", b.VAlignNextItem() ? 1 : 0);
    if (b.BorderStyle() != initial.BorderStyle())
        w.extension("BorderStyle", b.BorderStyle());
    if (b.NewPage() != initial.NewPage())
        w.extension("NewPage", b.NewPage());
    w.blockText(b.Text());
}

// Encodes the picture as BMP in memory. A null picture or a failed encode throws InvalidPicture.
// Save encodes every picture before opening the file, so this failure leaves the target file
// unchanged.
QByteArray pictureBytes(const QImage &picture)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "BMP"))
        throw zcError(zcError::InvalidPicture, Source, QStringLiteral("A picture of the document cannot be saved."));
    return out;
}

// Returns the picture blob the record needs, or an empty array for a bank image.
QByteArray writeImageItem(TextPartWriter &w, const zcImage &img)
{
    w.whole(Image_dot);
    w.field(img.Key(), "key");
    w.flag(img.KeepWithNext());
    w.flag(img.VAlignNextItem());
    w.flag(img.Absolute());
    if (img.Absolute())
        w.whole(img.AbsPage());
    w.whole(img.Alignment());
    w.flag(img.AspectRatio());
    w.decimal(img.Height());
    w.decimal(img.Left());
    w.whole(img.NewPage());
    // The top is stored with the reflow offset added, as for format blocks.
    w.decimal(img.Top() + fromTwips(img.ReflowOffset()));
    w.decimal(img.Width());
    w.flag(img.ShowBorder());
    if (img.ShowBorder()) {
        w.whole(img.BorderColor());
        w.whole(img.BorderLine());
        w.whole(img.BorderShading());
    }
    w.decimal(img.BorderMargin());
    // The bank key line follows only when the flag is true; readImageItem checks the same flag.
    w.flag(img.UseImageBank());
    if (img.UseImageBank()) {
        w.field(img.ImageBankKey(), "image bank key");
        return {};
    }
    return pictureBytes(img.Picture());
}

// ---- reading -------------------------------------------------------------------

class TextPartReader
{
public:
    // Walks the decompressed text part one line at a time. Each accessor takes exactly one line
    // and throws through damaged instead of falling back to a default.
    explicit TextPartReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    QByteArray line()
    {
        // Asking for a line after the last one means records are missing.
        if (m_pos >= m_bytes.size())
            damaged(QStringLiteral("the text part ends early"));
        const qsizetype at = m_bytes.indexOf(LineEnd, m_pos);
        // A final line with no CR LF runs to the end of the bytes.
        const qsizetype end = at < 0 ? m_bytes.size() : at;
        QByteArray out = m_bytes.mid(m_pos, end - m_pos);
        m_pos = at < 0 ? m_bytes.size() : at + 2;
        return out;
    }
    QString text() { return QString::fromLatin1(line()); }
    double number(const char *what)
    {
        // Trimming drops the blanks that numberLine puts around a value.
        const QByteArray l = line().trimmed();
        bool ok = false;
        const double v = l.toDouble(&ok);
        // NaN and infinity are refused here, so every caller gets a finite value.
        if (!ok || !std::isfinite(v))
            damaged(QStringLiteral("the %1 \"%2\" is not a number").arg(QLatin1String(what), QString::fromLatin1(l.left(40))));
        return v;
    }
    qint64 whole(const char *what, qint64 lo, qint64 hi)
    {
        // The value is rounded to the nearest whole, so "2.6" reads as 3. The range check runs on
        // the double, before the cast, so the cast never overflows.
        const double v = std::nearbyint(number(what));
        if (v < double(lo) || v > double(hi))
            damaged(QStringLiteral("the %1 %2 is out of range").arg(QLatin1String(what)).arg(v));
        return qint64(v);
    }
    float decimal(const char *what)
    {
        const double v = number(what);
        // Limiting the magnitude to 1e9 keeps the conversion to float finite.
        if (std::fabs(v) > 1e9)
            damaged(QStringLiteral("the %1 %2 is out of range").arg(QLatin1String(what)).arg(v));
        return float(v);
    }
    bool flag(const char *what)
    {
        const QByteArray l = line().trimmed().toLower();
        if (l == "true")
            return true;
        if (l != "false")
            damaged(QStringLiteral("the %1 \"%2\" is not True or False").arg(QLatin1String(what), QString::fromLatin1(l.left(40))));
        return false;
    }
    // A count of records, each at least one line: more than the lines left is damage.
    qint64 count(const char *what)
    {
        // Each record takes at least one line, so a count above the number of CR LF pairs plus one
        // cannot fit. For example, a text part with 10 line ends cannot claim 12 items. This stops
        // a forged count from driving a huge loop.
        const qint64 n = whole(what, 0, std::numeric_limits<int32_t>::max());
        if (n > m_bytes.count(LineEnd) + 1)
            damaged(QStringLiteral("the %1 %2 is more than the file holds").arg(QLatin1String(what)).arg(n));
        return n;
    }
    // Extension fields up to the text marker, then the text itself.
    template <class F> QString blockText(F &&extension)
    {
        // Every line before the start marker must be an extension of the form name=integer.
        for (QByteArray l = line(); l != TextStart; l = line()) {
            const qsizetype eq = l.indexOf('=');
            // A line with no '=', or with nothing before it, is damage.
            if (eq <= 0)
                damaged(QStringLiteral("\"%1\" stands where the text should start").arg(QString::fromLatin1(l.left(40))));
            bool ok = false;
            const qint64 v = l.mid(eq + 1).trimmed().toLongLong(&ok);
            if (!ok)
                damaged(QStringLiteral("the field \"%1\" has no number").arg(QString::fromLatin1(l.left(40))));
            // The callback gets the raw name bytes and the parsed value.
            extension(l.left(eq), v); // names this version does not know are skipped
        }
        QByteArray text;
        bool first = true;
        // Collects lines up to the end marker. If the bytes run out first, line() throws.
        for (QByteArray l = line(); l != TextEnd; l = line()) {
            // Removes the single backslash the writer added, so the line reads back as it was
            // saved.
            if (looksLikeTextEnd(l))
                l.remove(0, 1);
            if (!first)
                text.append(LineEnd);
            text.append(l);
            first = false;
        }
        return QString::fromLatin1(text);
    }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// Accepts the listed styles, including fbsUseTemplate, and also any value from 0 to fbsAll.
bool isBorderStyle(qint64 v)
{
    static constexpr int known[] = {fbsNone, fbsTop, fbsBottom, fbsTopBottom, fbsLeft, fbsTopLeft, fbsBottomLeft,
                                    fbsRight, fbsTopRight, fbsBottomRigtht, fbsLeftRight, fbsAll, fbsUseTemplate};
    for (int k : known)
        if (k == v)
            return true;
    // The other combinations of the four edge bits are drawn as well.
    return v >= 0 && v <= fbsAll;
}

// These are the range limits whole() applies before each field is narrowed to int16_t or int32_t.
constexpr qint64 Int16Min = std::numeric_limits<int16_t>::min();
constexpr qint64 Int16Max = std::numeric_limits<int16_t>::max();
constexpr qint64 Int32Min = std::numeric_limits<int32_t>::min();
constexpr qint64 Int32Max = std::numeric_limits<int32_t>::max();

// Mirrors writeFormatBlock field by field. The caller has already read the record's item-type
// line.
void readFormatBlock(TextPartReader &r, zcFormatBlock &b)
{
    b.setKey(r.text());
    b.setKeepWithNext(r.flag("keep-with-next flag"));
    b.setVAlignNextItem(r.flag("side-by-side flag"));
    b.setAbsolute(r.flag("absolute flag"));
    if (b.Absolute()) {
        // The cast to int16_t is exact because whole() has already checked the range.
        b.setAbsPage(int16_t(r.whole("page number", Int16Min, Int16Max)));
        b.setMaxHeight(r.decimal("maximum height"));
    }
    b.setTop(r.decimal("top"));
    b.setIndentLeft(r.decimal("left indent"));
    b.setIndentRight(r.decimal("right indent"));
    b.setUnderline(int16_t(r.whole("underline", Int16Min, Int16Max)));
    b.setUnderlineAll(int16_t(r.whole("underline", Int16Min, Int16Max)));
    // Only values from None_np to Both_np are accepted, so the cast always yields a listed
    // enumerator.
    b.setNewPage(zeTextNewPageEnum(r.whole("new-page value", None_np, Both_np)));
    b.setAlignment(zePrinterAlign(r.whole("alignment", eLeft, eJustify)));
    b.setFontName(r.text());
    b.setFontSize(r.decimal("font size"));
    // The font size must lie between 0 and 1638; anything outside that range is damage.
    if (!(b.FontSize() >= 0 && b.FontSize() <= 1638))
        damaged(QStringLiteral("the font size %1 is out of range").arg(double(b.FontSize())));
    b.setFontColor(int32_t(r.whole("font colour", Int32Min, Int32Max)));
    b.setFontItalic(r.flag("italic flag"));
    b.setFontBold(r.flag("bold flag"));
    b.setFontUnderline(r.flag("underline flag"));
    b.setLineSpacing(r.decimal("line spacing"));
    b.setShowBorder(r.flag("border flag"));
    if (b.ShowBorder()) {
        b.setBorderColor(int32_t(r.whole("border colour", Int32Min, Int32Max)));
        b.setBorderLine(int16_t(r.whole("border line", Int16Min, Int16Max)));
        b.setBorderShading(int32_t(r.whole("border shading", Int32Min, Int32Max)));
    }
    b.setBorderMargin(r.decimal("border margin"));
    // Extension names this code does not handle fall through without effect. ColumnSpan must be at
    // least 1.
    b.setText(r.blockText([&b](const QByteArray &name, qint64 v) {
        if (name == "BorderStyle") {
            if (!isBorderStyle(v))
                damaged(QStringLiteral("the border style %1 is unknown").arg(v));
            b.setBorderStyle(zeFormatBorderStyleEnum(v));
        } else if (name == "ColumnSpan") {
            if (v < 1 || v > Int32Max)
                damaged(QStringLiteral("the column span %1 is out of range").arg(v));
            b.setColumnSpan(int32_t(v));
        }
    }));
}

// Mirrors writeTextBlock. Extension fields that are absent leave the values a fresh zcTextBlock
// has.
void readTextBlock(TextPartReader &r, zcTextBlock &b)
{
    b.setKey(r.text());
    b.setKeepWithNext(r.flag("keep-with-next flag"));
    b.setUseTemplateKeepNext(r.flag("template keep-with-next flag"));
    b.setTemplate(r.text());
    b.setText(r.blockText([&b](const QByteArray &name, qint64 v) {
        if (name == "VAlignNextItem") {
            b.setVAlignNextItem(v != 0);
        } else if (name == "BorderStyle") {
            if (!isBorderStyle(v))
                damaged(QStringLiteral("the border style %1 is unknown").arg(v));
            b.setBorderStyle(zeFormatBorderStyleEnum(v));
        } else if (name == "NewPage") {
            if (v < None_np || v > Both_np)
                damaged(QStringLiteral("the new-page value %1 is out of range").arg(v));
            b.setNewPage(zeTextNewPageEnum(v));
        }
    }));
}

// The picture itself is not in the text part. Load attaches it afterwards, either from a picture
// blob or from the image bank.
void readImageItem(TextPartReader &r, zcImage &img)
{
    img.setKey(r.text());
    img.setKeepWithNext(r.flag("keep-with-next flag"));
    img.setVAlignNextItem(r.flag("side-by-side flag"));
    img.setAbsolute(r.flag("absolute flag"));
    if (img.Absolute())
        img.setAbsPage(int16_t(r.whole("page number", Int16Min, Int16Max)));
    img.setAlignment(zePrinterAlign(r.whole("alignment", eLeft, eJustify)));
    img.setAspectRatio(r.flag("aspect flag"));
    img.setHeight(r.decimal("height"));
    img.setLeft(r.decimal("left"));
    img.setNewPage(zeTextNewPageEnum(r.whole("new-page value", None_np, Both_np)));
    img.setTop(r.decimal("top"));
    img.setWidth(r.decimal("width"));
    img.setShowBorder(r.flag("border flag"));
    if (img.ShowBorder()) {
        img.setBorderColor(int32_t(r.whole("border colour", Int32Min, Int32Max)));
        img.setBorderLine(int16_t(r.whole("border line", Int16Min, Int16Max)));
        img.setBorderShading(int32_t(r.whole("border shading", Int32Min, Int32Max)));
    }
    img.setBorderMargin(r.decimal("border margin"));
    img.setUseImageBank(r.flag("image bank flag"));
    if (img.UseImageBank())
        img.setImageBankKey(r.text());
}

// An image of a collection that waits for its picture.
struct PictureOwner
{
    // Points into the fresh document's collection, and position is the 1-based index the image was
    // added at.
    zcolDocItems *items = nullptr; // null: the image bank
    int32_t position = 0;
};

} // namespace

// Exchanges every content field with the other document. Being noexcept, it is the step of Load
// that cannot fail halfway. m_generation is not swapped but bumped.
void zcDocument::swapContent(zcDocument &other) noexcept
{
    std::swap(m_documentItems, other.m_documentItems);
    std::swap(m_absoluteItems, other.m_absoluteItems);
    std::swap(m_templates, other.m_templates);
    std::swap(m_headFoot, other.m_headFoot);
    std::swap(m_imageBank, other.m_imageBank);
    std::swap(m_showHeader, other.m_showHeader);
    std::swap(m_showFooter, other.m_showFooter);
    std::swap(m_pageCount, other.m_pageCount);
    std::swap(m_pageSize, other.m_pageSize);
    std::swap(m_marginLeft, other.m_marginLeft);
    std::swap(m_marginRight, other.m_marginRight);
    std::swap(m_marginTop, other.m_marginTop);
    std::swap(m_marginBottom, other.m_marginBottom);
    std::swap(m_appName, other.m_appName);
    std::swap(m_insertRowError, other.m_insertRowError);
    std::swap(m_pageTable, other.m_pageTable);
    // A layout pass that let the event loop run stops when it sees the content replaced.
    ++m_generation;
}

// The record order here (title, page settings, headers and footers, absolute items, flow items,
// templates, bank keys) is the order Load reads, and both must change together.
bool zcDocument::Save(const QString &Filename) const
{
    TextPartWriter w;
    std::vector<QByteArray> pictures;
    w.raw(Title);
    // The page size and scale mode are written as numbers, while the margins are written as their
    // raw twip fields.
    w.numberLine(float(m_pageSize));
    w.numberLine(float(pageState().gScaleMode));
    w.numberLine(m_marginLeft);
    w.numberLine(m_marginRight);
    w.numberLine(m_marginTop);
    w.numberLine(m_marginBottom);
    w.field(m_appName, "application name");
    // For Head and then Foot, each page type from Standard_hf to EvenPage_hf gets its show flag,
    // followed by its block only when the flag is set.
    for (const auto &[word, shown] : {std::pair{QStringLiteral("Head"), &m_showHeader},
                                      std::pair{QStringLiteral("Foot"), &m_showFooter}}) {
        for (int type = Standard_hf; type <= EvenPage_hf; ++type) {
            w.flag((*shown)[size_t(type)]);
            if ((*shown)[size_t(type)])
                writeFormatBlock(w, *headFootBlock(word, type));
        }
    }
    // Writes the item count, then one record per item. The blobs of non-bank images go into
    // pictures in item order, which is the order Load's owner list takes.
    const auto writeItems = [&](const zcolDocItems &items) {
        w.numberLine(float(items.Count()));
        for (int32_t i = 1; i <= items.Count(); ++i) {
            const auto item = items.Item(i);
            if (auto b = std::dynamic_pointer_cast<zcFormatBlock>(item)) {
                writeFormatBlock(w, *b);
            } else if (auto t = std::dynamic_pointer_cast<zcTextBlock>(item)) {
                writeTextBlock(w, *t);
            } else if (auto img = std::dynamic_pointer_cast<zcImage>(item)) {
                QByteArray blob = writeImageItem(w, *img);
                if (!img->UseImageBank())
                    pictures.push_back(std::move(blob));
            }
        }
    };
    // Absolute items come before flow items, on writing and on reading alike.
    writeItems(*m_absoluteItems);
    writeItems(*m_documentItems);
    w.numberLine(float(m_templates->Count()));
    for (int32_t i = 1; i <= m_templates->Count(); ++i)
        writeFormatBlock(w, *m_templates->ItemAs<zcFormatBlock>(i));
    // Bank pictures are pushed after all item pictures, so on reading, blob index k belongs to
    // owner k.
    w.numberLine(float(m_imageBank->Count()));
    for (int32_t k = 1; k <= m_imageBank->Count(); ++k) {
        const auto entry = m_imageBank->ItemAt(k);
        pictures.push_back(pictureBytes(entry->Picture()));
        w.field(entry->Key(), "image bank key");
    }

    const QByteArray textBlob = CompressBytes(w.bytes);
    // The header is built only now because it holds the compressed sizes. With two pictures it is
    // 15 + 8 + 1 = 24 bytes before the text part.
    QByteArray header = Magic + LongToBytes(int32_t(pictures.size())) + LongToBytes(int32_t(textBlob.size()));
    for (QByteArray &p : pictures) {
        p = CompressBytes(p);
        header += LongToBytes(int32_t(p.size()));
    }
    // This trailing CR is the extra byte Load reads after the picture lengths.
    header += '\r';

    // The new file replaces the old one only once it is complete.
    QSaveFile file(Filename);
    if (!file.open(QIODevice::WriteOnly))
        throw zcError(zcError::FileError, Source, QStringLiteral("Cannot write %1: %2").arg(Filename, file.errorString()));
    file.write(header);
    file.write(textBlob);
    for (const QByteArray &p : pictures)
        file.write(p);
    // QSaveFile replaces the target only on a successful commit; on failure the old file stays in
    // place.
    if (!file.commit())
        throw zcError(zcError::FileError, Source, QStringLiteral("Cannot write %1: %2").arg(Filename, file.errorString()));
    return true;
}

bool zcDocument::Load(const QString &Filename)
{
    QFile file(Filename);
    // An open failure throws FileError, but a file that does not start with Magic gets a message
    // box and a false result.
    if (!file.open(QIODevice::ReadOnly))
        throw zcError(zcError::FileError, Source, QStringLiteral("Cannot read %1: %2").arg(Filename, file.errorString()));
    const qint64 fileSize = file.size();
    const QByteArray head = file.read(HeaderFixed);
    if (!head.startsWith(Magic)) {
        platform::messageBox().show(nullptr, QStringLiteral("Unrecognised File Format"), QString(), platform::mbOKOnly);
        return false;
    }
    // The magic matched, but the count and length fields are missing.
    if (head.size() < HeaderFixed)
        damaged(QStringLiteral("the header is cut short"));
    const qint64 pictureCount = headerNumber(head.mid(7, 4));
    const qint64 textLength = headerNumber(head.mid(11, 4));
    // Every stated length must fit in what the file holds before anything is read.
    qint64 need = HeaderFixed + 4 * pictureCount + 1;
    if (need > fileSize)
        damaged(QStringLiteral("it names %1 pictures but is only %2 bytes long").arg(pictureCount).arg(fileSize));
    const QByteArray lengths = file.read(4 * pictureCount + 1);
    std::vector<qint64> blobLengths;
    need += textLength;
    for (qint64 k = 0; k < pictureCount; ++k) {
        // The first check bounds pictureCount by the file size, so adding up lengths that are each
        // below 2^31 cannot overflow qint64.
        blobLengths.push_back(headerNumber(lengths.mid(4 * k, 4)));
        need += blobLengths.back();
    }
    if (need > fileSize)
        damaged(QStringLiteral("its parts need %1 bytes but it is only %2 bytes long").arg(need).arg(fileSize));
    // The text part is decompressed here. The picture blobs are kept compressed until their owners
    // are known.
    TextPartReader r(DecompressBytes(file.read(textLength)));
    std::vector<QByteArray> blobs;
    for (qint64 len : blobLengths)
        blobs.push_back(file.read(len));
    file.close();

    // This document and the page state are still untouched, so returning false needs no rollback.
    if (r.line() != Title)
        return false;

    // Reading goes into a new document; the thread's page state is this document's
    // again unless the whole file reads.
    const zcPageState before = pageState();
    try {
        zcDocument fresh;
        fresh.m_pageSize = int(r.whole("paper size", 1, 32767));
        const int scale = int(r.whole("scale mode", 0, 7));
        // setScaleMode sets the thread-wide unit shared by every document, which is why the page
        // state was copied first.
        fresh.setScaleMode(scale);
        fresh.m_marginLeft = r.decimal("left margin");
        fresh.m_marginRight = r.decimal("right margin");
        fresh.m_marginTop = r.decimal("top margin");
        fresh.m_marginBottom = r.decimal("bottom margin");
        fresh.m_appName = r.text();
        // Each flag that is set is followed by an item-type line, which is skipped, and then the
        // block, read into the fresh document's own header or footer block.
        for (const auto &[word, shown] : {std::pair{QStringLiteral("Head"), &fresh.m_showHeader},
                                          std::pair{QStringLiteral("Foot"), &fresh.m_showFooter}}) {
            for (int type = Standard_hf; type <= EvenPage_hf; ++type) {
                (*shown)[size_t(type)] = r.flag("header or footer flag");
                if ((*shown)[size_t(type)]) {
                    r.line(); // its item type
                    readFormatBlock(r, *fresh.headFootBlock(word, type));
                }
            }
        }
        std::vector<PictureOwner> owners;
        std::vector<PictureOwner> bankImages;
        // A text block is accepted only among the flow items. Any other type that is not a format
        // block is read as an image record.
        const auto readItems = [&](zcolDocItems &items, bool flowItems) {
            const qint64 n = r.count("item count");
            for (qint64 i = 1; i <= n; ++i) {
                const qint64 type = r.whole("item type", Int32Min, Int32Max);
                std::shared_ptr<zcDocItem> item;
                if (type == FormatBlock_dot) {
                    auto b = std::make_shared<zcFormatBlock>();
                    readFormatBlock(r, *b);
                    item = b;
                } else if (type == TextBlock_dot && flowItems) {
                    auto t = std::make_shared<zcTextBlock>();
                    readTextBlock(r, *t);
                    item = t;
                } else {
                    auto img = std::make_shared<zcImage>();
                    readImageItem(r, *img);
                    (img->UseImageBank() ? bankImages : owners).push_back({&items, int32_t(i)});
                    item = img;
                }
                items.Add(item, item->Key());
            }
        };
        readItems(*fresh.m_absoluteItems, false);
        readItems(*fresh.m_documentItems, true);
        // A template record carries its own type line, unlike the header and footer records.
        const qint64 templates = r.count("template count");
        for (qint64 i = 0; i < templates; ++i) {
            auto b = std::make_shared<zcFormatBlock>();
            const qint64 type = r.whole("item type", Int32Min, Int32Max);
            readFormatBlock(r, *b);
            b->setIsTemplate(true);
            // A block made as a template says so in its record; keep what it was.
            b->setItemType(type == TemplateBlock_dot ? TemplateBlock_dot : FormatBlock_dot);
            fresh.m_templates->Add(b, b->Key());
        }
        const qint64 bank = r.count("image bank count");
        for (qint64 k = 0; k < bank; ++k) {
            auto entry = std::make_shared<zcImageBank>();
            // The text part holds only each bank entry's key; its picture comes from the blobs.
            entry->setKey(r.text());
            fresh.m_imageBank->Add(entry, entry->Key());
            // Bank owners follow the item images, matching the order in which Save pushed
            // pictures.
            owners.push_back({nullptr, int32_t(k + 1)});
        }
        // This check guarantees that blobs[k] exists for every owner k. Blobs beyond the owners
        // are not used.
        if (qint64(owners.size()) > pictureCount)
            damaged(QStringLiteral("it has %1 pictures but names %2").arg(pictureCount).arg(owners.size()));

        for (size_t k = 0; k < owners.size(); ++k) {
            const QByteArray picture = DecompressBytes(blobs[k]);
            if (!owners[k].items) {
                QImage img;
                // loadFromData detects the image format from the bytes themselves; bytes it cannot
                // decode throw InvalidPicture.
                if (!img.loadFromData(picture))
                    throw zcError(zcError::InvalidPicture, Source, QStringLiteral("A picture of the file is damaged."));
                fresh.m_imageBank->ItemAt(owners[k].position)->setPicture(img);
                continue;
            }
            // The image keeps its stored size; it takes pictures from files only. The
            // file is private to this user and goes when this block ends.
            QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/ztiXXXXXX"));
            // The picture goes through a file because the image takes pictures from files only. A
            // short write or failed flush throws FileError.
            if (!temp.open() || temp.write(picture) != picture.size() || !temp.flush())
                throw zcError(zcError::FileError, Source, QStringLiteral("Cannot write a temporary picture file."));
            owners[k].items->ItemAs<zcImage>(owners[k].position)->LoadImageKeepSize(temp.fileName());
        }
        // This runs after the loop above, so every bank entry already holds its picture before any
        // image is attached to one.
        for (const PictureOwner &o : bankImages) {
            auto img = o.items->ItemAs<zcImage>(o.position);
            if (!fresh.m_imageBank->Exists(img->ImageBankKey()))
                damaged(QStringLiteral("an image names the missing bank picture \"%1\"").arg(img->ImageBankKey()));
            img->AttachBankPicture(*fresh.m_imageBank->Item(img->ImageBankKey()));
        }

        // This is the only step that changes this document, and it cannot throw.
        swapContent(fresh);
    } catch (...) {
        // Any failure, whether a zcError or something else, rolls the thread's page state back and
        // passes the error on unchanged.
        pageState() = before;
        throw;
    }
    // The paper the file was saved with is the printer's paper from now on.
    zcPageState &st = pageState();
    measureDevice().setPaperSize(m_pageSize);
    CalcPageMetrics();
    // Both flags are set so that the next call to Pages lays the loaded document out again.
    st.gDocumentChanged = true;
    st.gPageSizeChanged = true;
    return true;
}
