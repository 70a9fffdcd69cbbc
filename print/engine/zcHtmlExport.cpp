/*
 * Writes a document as one HTML page plus a folder of its pictures next to it. HTMExport builds an
 * Exporter that checks the folder and name, creates the pictures folder and writes the image-bank
 * pictures before anything else, so that images can refer to them by key. It then writes a style
 * sheet from the templates and a table with one row per item, and only at the end writes the page
 * file itself. Items that align with the next item share a row inside a nested table, whose column
 * count is the sum of the chain's spans. TextToHtml turns recognised inline tags into HTML and
 * escapes all other text, and lengths in twips become pixels at the screen's scale.
 */
#include "print/engine/zcHtmlExport.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcTextBlock.h"
#include "print/engine/zcScreenScale.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace {

// Line end for the written page, matching the CR LF already inside the row patterns.
const QString CRLF = QStringLiteral("\r\n");
const QString Source = QStringLiteral("zcPrinter");

// Throws zcError with this file's source name and never returns, so code after a failed check
// never runs.
[[noreturn]] void fail(quint32 code, const QString& description) { throw zcError(code, Source, description); }

// The row patterns of the page: "#" takes the cell's attributes, "*" its content.
const QString R0 = QStringLiteral("<TR>\r\n<TD#>*</TD>\r\n</TR>\r\n");
// Opens a new outer row holding a nested full-width table and writes the first cell of that
// table's first row; the table stays open until Close is written.
const QString R1 = QStringLiteral("<TR>\r\n<TD>\r\n<TABLE width='100%'>\r\n<TR>\r\n<TD#>*</TD>\r\n");
// Starts another row in the nested table that is already open.
const QString R2 = QStringLiteral("<TR>\r\n<TD#>*</TD>\r\n");
// Adds a cell to the current row and leaves the row open, because the chain goes on after it.
const QString R3 = QStringLiteral("<TD#>*</TD>\r\n");
// Adds the last cell of a chain and ends its row.
const QString R4 = QStringLiteral("<TD#>*</TD>\r\n</TR>\r\n");
// Ends the nested table together with the outer cell and row that R1 opened.
const QString Close = QStringLiteral("</TABLE>\r\n</TD>\r\n</TR>\r\n");

// Escapes the four characters that could end text or a double-quoted attribute, for example "a<b"
// becomes "a&lt;b"; the single quote is added by escapeAttribute.
QString escapeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// For values inside single-quoted attributes.
QString escapeAttribute(const QString& text) { return escapeText(text).replace(u'\'', QLatin1String("&#39;")); }

// Only ASCII letters and digits pass, so an accented letter is treated like punctuation wherever
// names are built from it.
bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// A font name as a CSS value: plain names as they stand (the usual case, and what a
// reader of the page expects), anything else as a quoted CSS string with every other
// character escaped, so it can end neither the declaration nor the attribute or style
// element around it.
QString cssFontFamily(const QString& name)
{
    // One or more words separated by single spaces, each starting with a letter: "Times New Roman"
    // passes unquoted.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_-]*( [A-Za-z][A-Za-z0-9_-]*)*$"));
    if (plain.match(name).hasMatch()) return name;
    QString out = QStringLiteral("\"");
    for (const QChar c : name) {
        // Every other character becomes a CSS hex escape ended by a space, for example a single
        // quote becomes "\27 ". A NUL is written as the escape of U+FFFD instead.
        if (isAsciiAlnum(c) || c == u' ' || c == u'_' || c == u'-') out += c;
        else out += u'\\' + QString::number(c.unicode() ? c.unicode() : 0xFFFD, 16) + u' ';
    }
    return out + u'"';
}

// Six significant digits with no trailing zeros: 12 gives "12" and 10.5 gives "10.5".
QString number(float value) { return QString::number(double(value), 'g', 6); }

// Replaces whatever stands at path (a file or a link, never followed) by a new file.
void writeFresh(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    // A link that points at a folder is not refused here; it is removed below like any other link.
    if (info.isDir() && !info.isSymLink())
        fail(zcError::FileError, QStringLiteral("A folder stands where the file should go: ") + path);
    // The old entry is removed first and the new file is then opened NewOnly, so the write fails
    // instead of going through a link that appears in between.
    if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
        fail(zcError::FileError, QStringLiteral("The file cannot be replaced: ") + path);
    QFile file(path);
    // A short write or a failed flush counts as a failure, just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
        fail(zcError::FileError, QStringLiteral("The file cannot be written: ") + path);
    file.close();
}

// The extension of a picture's source file, kept only when it is a plain one: a
// dotted folder name or a path trick must not reach the target name.
QString sourceExtension(const QString& source)
{
    // Only the last part of the path is looked at, so "/pics.v2/photo" has no extension, while
    // "a.PNG" keeps ".PNG".
    const QString name = QFileInfo(source).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return {};
    const QString ext = name.mid(dot + 1);
    if (ext.isEmpty() || ext.size() > 16 || !std::all_of(ext.begin(), ext.end(), isAsciiAlnum)) return {};
    return u'.' + ext;
}

// Holds the state of a single export, which is used by one run: the picture names handed out, the
// URLs of the bank pictures and the template alignments.
class Exporter {
public:
    Exporter(const zcDocument& doc, const QString& sPath, const QString& sName) : m_doc(doc)
    {
        if (sPath.isEmpty()) fail(zcError::InvalidArgument, QStringLiteral("HTMExport needs a folder."));
        // A trailing slash is added so that file names can be appended; for example "Report.html"
        // leads to "Report.htm" and "Report_Images/" in this folder.
        m_folder = sPath.endsWith(u'/') ? sPath : sPath + u'/';
        QString base = sName;
        if (base.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
            base.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
            base.truncate(base.lastIndexOf(QLatin1String(".htm"), -1, Qt::CaseInsensitive));
        // The page and its folder go into the chosen folder and nowhere else.
        if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..") || base.contains(u'/') ||
            base.contains(u'\\') || base.contains(QChar(0)))
            fail(zcError::InvalidArgument, QStringLiteral("HTMExport: not a plain file name: ") + sName);
        m_base = base;
        m_pageFile = m_folder + (base.endsWith(QLatin1String(".htm")) ? base : base + QLatin1String(".htm"));
        m_imagesName = base + QLatin1String("_Images");
        m_images = m_folder + m_imagesName + u'/';
        // The screen scale is read once and used for all picture sizes and margins in this export.
        m_tpx = zcScreenScale::TwipsPerPixelX();
        m_tpy = zcScreenScale::TwipsPerPixelY();
    }

    // The order matters: pictures need their folder, and imageTag looks bank keys up in
    // m_bankUrls. Any failure throws before the page file is touched.
    QString run()
    {
        makeImagesFolder();
        writeBankPictures();
        // The declared charset matches the UTF-8 bytes written below.
        QString h = QStringLiteral("<HTML>\r\n<HEAD>\r\n") +
                    QStringLiteral("<META http-equiv='Content-Type' content='text/html; charset=utf-8'>\r\n") +
                    QStringLiteral("<TITLE>") + escapeText(m_doc.AppName()) + QStringLiteral("</TITLE>\r\n");
        h += styleSheet();
        // The outer table that every row pattern is added to.
        h += QStringLiteral("</HEAD>\r\n<BODY>\r\n<TABLE width='100%'>\r\n");
        h += flow();
        h += QStringLiteral("\r\n</TABLE>\r\n</BODY>\r\n</HTML>\r\n");
        writeFresh(m_pageFile, h.toUtf8());
        return m_pageFile;
    }

private:
    void makeImagesFolder()
    {
        const QFileInfo folder(m_folder);
        if (!folder.isDir()) fail(zcError::FileError, QStringLiteral("The folder does not exist: ") + m_folder);
        // Without the trailing slash, the file info describes the entry itself, so a link standing
        // in its place is detected.
        const QFileInfo images(m_images.chopped(1));
        // A link in the pictures folder's place would carry the pictures elsewhere.
        if (images.isSymLink() || (images.exists() && !images.isDir()))
            fail(zcError::FileError, QStringLiteral("The pictures folder is not a folder: ") + m_images);
        // An existing pictures folder is reused; files already in it are replaced only when a new
        // picture claims the same name.
        if (!images.exists() && !QDir(m_folder).mkdir(m_imagesName))
            fail(zcError::FileError, QStringLiteral("The pictures folder cannot be created: ") + m_images);
    }

    // A file name in the pictures folder not given out before in this export: keys
    // are free text, not unique, and a key may read like another image's position.
    QString claimName(const QString& stem, const QString& ext)
    {
        // Names are compared case-folded, so a second "zPImgLogo.png" or "zPIMGLOGO.PNG" becomes
        // "zPImgLogo_2.png".
        QString name = stem + ext;
        for (int n = 2; m_usedNames.contains(name.toCaseFolded()); ++n) name = stem + u'_' + QString::number(n) + ext;
        m_usedNames.insert(name.toCaseFolded());
        return name;
    }

    QString url(const QString& fileName) const
    {
        // Both parts are percent-encoded, so a space or "#" in the name cannot break the src; the
        // URL is relative to the page, which lies beside the folder.
        return QString::fromLatin1(QUrl::toPercentEncoding(m_imagesName)) + u'/' +
               QString::fromLatin1(QUrl::toPercentEncoding(fileName));
    }

    // Writes one picture, copied from its file or saved from memory; the relative URL
    // of the written file, empty when there is no picture to write.
    QString writePicture(const QString& stem, const QString& filePath, const QImage& picture)
    {
        // A file path takes precedence over the picture in memory, and its bytes are copied
        // unchanged, keeping their format.
        if (!filePath.isEmpty()) {
            QFile source(filePath);
            if (!source.open(QIODevice::ReadOnly))
                fail(zcError::FileError, QStringLiteral("The picture file cannot be read: ") + filePath);
            const QByteArray bytes = source.readAll();
            const QString name = claimName(stem, sourceExtension(filePath));
            writeFresh(m_images + name, bytes);
            return url(name);
        }
        // With neither a path nor a picture, the empty result makes imageTag write no IMG tag.
        if (picture.isNull()) return {};
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "BMP"))
            fail(zcError::InvalidPicture, QStringLiteral("The picture cannot be saved."));
        const QString name = claimName(stem, QStringLiteral(".bmp"));
        writeFresh(m_images + name, bytes);
        return url(name);
    }

    void writeBankPictures()
    {
        const zcImageBankItems& bank = m_doc.ImageBank();
        for (qint32 i = 1; i <= bank.Count(); ++i) {
            const auto entry = bank.ItemAt(i);
            // The zPBank and zPImg prefixes keep bank pictures and item pictures apart even before
            // claimName is used.
            const QString stem = QStringLiteral("zPBank") + zcHtmlExport::SafeFileName(entry->Key());
            // Keys are case-folded so that image lookups ignore case; a later entry with the same
            // folded key replaces the stored URL, although its file still gets its own name.
            m_bankUrls.insert(entry->Key().toCaseFolded(), writePicture(stem, entry->FilePath(), entry->Picture()));
        }
    }

    QString styleSheet()
    {
        // Templates that are not format blocks are skipped; with no templates at all, no STYLE
        // element is written.
        const zcolDocItems& templates = m_doc.Templates();
        if (templates.Count() == 0) return {};
        QString s = QStringLiteral("<STYLE>\r\n<!--\r\n");
        for (qint32 i = 1; i <= templates.Count(); ++i) {
            const auto t = std::dynamic_pointer_cast<zcFormatBlock>(templates.Item(i));
            if (!t) continue;
            s += u'.' + zcHtmlExport::ClassName(t->Key()) + QStringLiteral(" { ") + zcHtmlExport::FormatBlockCss(*t) +
                 u'}' + CRLF;
            // Remembered per case-folded key so that flow can read a text block's alignment
            // without looking the template up again.
            m_templateVAlign.insert(t->Key().toCaseFolded(), t->VAlignNextItem());
        }
        return s + QStringLiteral("-->\r\n</STYLE>\r\n");
    }

    // The number of columns an item takes in a row: a text block takes its template's span. Other
    // item kinds count 0, yet they still end or extend the chain through their own VAlignNextItem.
    qint32 columnSpanOf(const zcDocItem& item) const
    {
        if (item.ItemType() == TextBlock_dot)
            return m_doc.TemplateFor(static_cast<const zcTextBlock&>(item).Template())->ColumnSpan();
        if (item.ItemType() == FormatBlock_dot || item.ItemType() == Image_dot) return item.ColumnSpan();
        return 0;
    }

    // Sums the spans from item k along the chain, including the first item that does not align
    // with the next. For example, spans 1, 2 and 1 where only the first two chain give 4.
    qint32 RowColumnCount(qint32 k) const
    {
        const zcolDocItems& items = m_doc.DocumentItems();
        qint32 sum = 0;
        for (qint32 i = k; i <= items.Count(); ++i) {
            const auto item = items.Item(i);
            sum += columnSpanOf(*item);
            if (!item->VAlignNextItem()) break;
        }
        return sum;
    }

    QString imageTag(const zcImage& image, qint32 k)
    {
        QString src;
        if (image.UseImageBank()) {
            // A missing bank key fails the export; a bank entry without a picture has an empty URL
            // and so gives no tag.
            const auto found = m_bankUrls.constFind(image.ImageBankKey().toCaseFolded());
            if (found == m_bankUrls.constEnd())
                fail(zcError::IndexOrKeyNotFound,
                     QStringLiteral("No image-bank entry for the key: ") + image.ImageBankKey());
            src = *found;
        } else {
            // An image without a key is named by its position, for example zPImg7, and claimName
            // keeps it apart from an image whose key is "7".
            const QString key = image.Key().isEmpty() ? QString::number(k) : image.Key();
            src = writePicture(QStringLiteral("zPImg") + zcHtmlExport::SafeFileName(key), image.FilePath(),
                               image.Picture());
        }
        if (src.isEmpty()) return {};
        QString t = QStringLiteral("<IMG src='") + src + u'\'';
        // The displayed size is written only when it differs from the natural one; for example,
        // WidthTwip 1500 at 15 twips per pixel gives width='100'.
        if (image.PictureWidthTwip() != image.NaturalWidth())
            t += QStringLiteral("width='") + QString::number(zcHtmlExport::Pixels(image.WidthTwip(), m_tpx)) + u'\'';
        if (image.PictureHeightTwip() != image.NaturalHeight())
            t += QStringLiteral("height='") + QString::number(zcHtmlExport::Pixels(image.HeightTwip(), m_tpy)) + u'\'';
        // "middle" only sets the vertical alignment in a browser: a centred picture
        // is a block of its own with equal margins left and right, as the preview
        // draws it. Lengths carry their unit, which standards mode needs.
        QString style;
        switch (image.Alignment()) {
        case eCentre: style = QStringLiteral("display: block; margin-left: auto; margin-right: auto;"); break;
        case eRight: t += QStringLiteral(" align='right'"); break;
        default: t += QStringLiteral(" align='left'"); break;
        }
        // Only a positive top offset writes a margin, in pixels at the vertical scale.
        if (image.TopTwip() > 0)
            style += QStringLiteral("margin-top:") + QString::number(zcHtmlExport::Pixels(image.TopTwip(), m_tpy)) +
                     QStringLiteral("px;");
        if (!style.isEmpty()) t += QStringLiteral(" style='") + style + u'\'';
        return t + u'>';
    }

    // chained means the previous item aligned with this one, so this one joins its row; nested
    // means a nested table is open with cols columns. The HTML of that table waits in pending
    // until it is closed.
    QString flow()
    {
        const zcolDocItems& items = m_doc.DocumentItems();
        QString h;
        QString pending;
        bool chained = false;
        bool nested = false;
        qint32 cols = 0;
        for (qint32 k = 1; k <= items.Count(); ++k) {
            const auto item = items.Item(k);
            QString attributes;
            QString content;
            bool v = false;
            switch (item->ItemType()) {
            case FormatBlock_dot: {
                const auto& block = static_cast<const zcFormatBlock&>(*item);
                attributes = QStringLiteral(" style='") +
                             escapeAttribute(zcHtmlExport::FormatBlockCss(block) + zcHtmlExport::MarginCss(block)) +
                             u'\'';
                if (block.ColumnSpan() > 1)
                    attributes += QStringLiteral(" COLSPAN = ") + QString::number(block.ColumnSpan());
                content = zcHtmlExport::TextToHtml(block.Text());
                v = block.VAlignNextItem();
                break;
            }
            case TextBlock_dot: {
                const auto& block = static_cast<const zcTextBlock&>(*item);
                const auto tmpl = m_doc.TemplateFor(block.Template());
                attributes = QStringLiteral(" class='") + zcHtmlExport::ClassName(tmpl->Key()) + QStringLiteral("' ");
                if (tmpl->ColumnSpan() > 1)
                    attributes += QStringLiteral(" COLSPAN = ") + QString::number(tmpl->ColumnSpan());
                content = zcHtmlExport::TextToHtml(block.Text());
                v = m_templateVAlign.value(block.Template().toCaseFolded(), tmpl->VAlignNextItem());
                break;
            }
            case Image_dot: {
                const auto& image = static_cast<const zcImage&>(*item);
                content = imageTag(image, k);
                v = image.VAlignNextItem();
                break;
            }
            // Other item kinds write nothing and leave the chain state unchanged.
            default: continue;
            }

            QString pattern;
            if (chained) {
                // v decides whether the row stays open for the next item.
                pattern = v ? R3 : R4;
            } else if (nested && v) {
                // Rows of one table need the same column count: if the open table has 3 columns
                // and this chain sums to 3, a new row is added (R2); if it sums to 2, the table is
                // closed and a new one is opened (R1).
                const qint32 n = RowColumnCount(k);
                if (n == cols) {
                    pattern = R2;
                } else {
                    pending += Close;
                    h += pending;
                    pending.clear();
                    cols = n;
                    pattern = R1;
                }
            } else if (nested) {
                // A single item after a nested table closes that table and becomes an ordinary
                // outer row.
                pending += Close;
                h += pending;
                pending.clear();
                nested = false;
                pattern = R0;
            } else if (v) {
                // The first chain opens a nested table sized to the sum of its spans.
                cols = RowColumnCount(k);
                nested = true;
                pattern = R1;
            } else {
                pattern = R0;
            }
            // Attributes first, then content, so that a "*" in the attributes is
            // the only one replaced and the content is never scanned for "#".
            const qsizetype hash = pattern.indexOf(u'#');
            pattern.replace(hash, 1, attributes);
            pattern.replace(pattern.indexOf(u'*', hash + attributes.size()), 1, content);
            pending += pattern;
            // This item's own alignment decides whether the next item joins its row.
            chained = v;
            // Outside a nested table the output goes straight to h; inside one, it waits so that
            // Close can be added before it is flushed.
            if (!nested) {
                h += pending;
                pending.clear();
            }
        }
        // A document that ends inside a nested table gets that table closed here.
        if (!pending.isEmpty()) h += pending + Close;
        return h;
    }

    const zcDocument& m_doc;
    QString m_folder;
    QString m_base;
    QString m_pageFile;
    QString m_imagesName;
    QString m_images;
    float m_tpx = 15;
    float m_tpy = 15;
    // Case-folded names already given out in this export.
    QSet<QString> m_usedNames;
    // Case-folded bank key mapped to its relative URL, which may be empty.
    QHash<QString, QString> m_bankUrls;
    // Case-folded template key mapped to that template's VAlignNextItem.
    QHash<QString, bool> m_templateVAlign;
};

} // namespace

QString zcHtmlExport::HTMExport(const zcDocument& doc, const QString& sPath, const QString& sName)
{
    return Exporter(doc, sPath, sName).run();
}

// Both values are rounded to whole numbers and then divided with truncation: 1500 twips at 15 give
// 100, and 22 twips give 1. A scale that rounds to 0 gives 0 instead of a division by zero.
int zcHtmlExport::Pixels(float twips, float twipsPerPixel)
{
    const long t = std::lrint(twips);
    const long p = std::lrint(twipsPerPixel);
    return p == 0 ? 0 : int(t / p);
}

// Any character other than an ASCII letter, a digit or a non-leading "-" becomes its hex code
// between underscores: "1st Row" gives "_31_st_20_Row", and an empty key gives "_".
QString zcHtmlExport::ClassName(const QString& key)
{
    QString out;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        // A class name may not start with a digit or "-".
        const bool leading = i == 0 && (c == u'-' || c.isDigit());
        if ((isAsciiAlnum(c) || c == u'-') && !leading) out += c;
        else out += u'_' + QString::number(c.unicode(), 16) + u'_';
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// Every other character becomes "_", so "Logo #2" gives "Logo__2". Different keys can meet on the
// same name, which claimName then resolves; the result is at most 80 characters long.
QString zcHtmlExport::SafeFileName(const QString& key)
{
    QString out;
    for (const QChar c : key) out += (isAsciiAlnum(c) || c == u'-' || c == u'_') ? c : QChar(u'_');
    return out.left(80);
}

namespace {

// The colour and size that markup tags set, written as one styled span around the
// text they apply to; a tag that changes either closes the span and opens the next.
class MarkupSpan {
public:
    // Handles only the colour and size kinds; any other kind returns without writing. Each change
    // closes the open span and opens one carrying both the current colour and size, so spans never
    // nest.
    void apply(InlineMarkup::TagKind kind, const QString& tag, QString& out)
    {
        using K = InlineMarkup::TagKind;
        switch (kind) {
        case K::Color: m_color = ColorToHTML(InlineMarkup::ColorValue(GetTagValue(tag))); break;
        case K::ColorOff: m_color.clear(); break;
        case K::Size:
            // The size is clamped by ClampFontSize before it is written.
            m_size = QString::number(
                double(InlineMarkup::ClampFontSize(float(InlineMarkup::LeadingNumber(GetTagValue(tag))))), 'g', 6);
            break;
        case K::SizeOff: m_size.clear(); break;
        default: return;
        }
        close(out);
        // Once both colour and size are switched off, no new span is opened.
        if (m_color.isEmpty() && m_size.isEmpty()) return;
        out += QLatin1String("<SPAN style='");
        if (!m_color.isEmpty()) out += QLatin1String("color: ") + m_color + QLatin1String(";");
        if (!m_size.isEmpty())
            out += QLatin1String(m_color.isEmpty() ? "" : " ") + QLatin1String("font-size: ") + m_size +
                   QLatin1String("pt;");
        out += QLatin1String("'>");
        m_open = true;
    }
    // Writes the end tag only when a span is open, so it writes nothing when no span is open.
    void close(QString& out)
    {
        if (m_open) out += QLatin1String("</SPAN>");
        m_open = false;
    }

private:
    QString m_color;
    QString m_size;
    bool m_open = false;
};

} // namespace

// Scans character by character. A "<" followed later by a ">" whose tag is recognised (compared
// upper-cased) is converted; any other "<" is escaped as text. Bold, italic and underline tags are
// written as they come, without being balanced.
QString zcHtmlExport::TextToHtml(const QString& text)
{
    QString out;
    MarkupSpan span;
    const qsizetype len = text.size();
    for (qsizetype p = 0; p < len; ++p) {
        const QChar c = text[p];
        if (c == u'<') {
            const qsizetype gt = text.indexOf(u'>', p + 1);
            // indexOf gives -1 when no ">" follows, so the check fails and the "<" is treated as
            // text.
            if (gt > p) {
                const QString tag = text.mid(p + 1, gt - p - 1).toUpper();
                InlineMarkup::TagKind kind;
                if (InlineMarkup::RecogniseTag(tag, kind)) {
                    using K = InlineMarkup::TagKind;
                    switch (kind) {
                    case K::Bold: out += QLatin1String("<B>"); break;
                    case K::BoldOff: out += QLatin1String("</B>"); break;
                    case K::Italic: out += QLatin1String("<I>"); break;
                    case K::ItalicOff: out += QLatin1String("</I>"); break;
                    case K::Underline: out += QLatin1String("<U>"); break;
                    case K::UnderlineOff: out += QLatin1String("</U>"); break;
                    // A tab moves the next words along the line: at least a blank
                    // between them, or they run together in the browser.
                    case K::Tab:
                    case K::TabOff: out += u' '; break;
                    default: span.apply(kind, tag, out); break;
                    }
                    // The loop's increment then moves on past the ">".
                    p = gt;
                    continue;
                }
            }
        }
        out += escapeText(QString(c));
    }
    // A colour or size span left open at the end is closed, so it cannot spill into the next cell.
    span.close(out);
    // The printed block breaks its line at CR LF, at a lone CR and at a lone LF alike;
    // the page must too, or such lines run together in the browser.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(u'\r', u'\n');
    // Traced: "a\r\n\r\nb\rc" becomes "a\n\nb\nc", then "a</P><P>b\nc", then "a</P><P>b<BR>c".
    out.replace(QLatin1String("\n\n"), QLatin1String("</P><P>"));
    out.replace(QLatin1String("\n"), QLatin1String("<BR>"));
    // These line ends only lay out the page source.
    out.replace(QLatin1String("</P>"), QLatin1String("</P>\r\n"));
    out.replace(QLatin1String("<BR>"), QLatin1String("<BR>\r\n"));
    return out;
}

QString zcHtmlExport::FormatBlockCss(const zcFormatBlock& block)
{
    const float tpx = zcScreenScale::TwipsPerPixelX();
    const float tpy = zcScreenScale::TwipsPerPixelY();
    // The font is always written first, with its size in points, so the result always holds at
    // least one declaration.
    QString s = QStringLiteral("font-family: ") + cssFontFamily(block.FontName()) + QStringLiteral("; font-size: ") +
                number(block.FontSize()) + QStringLiteral("pt; ");
    if (block.FontItalic()) s += QStringLiteral("font-style: italic; ");
    if (block.FontBold()) s += QStringLiteral("font-weight: bold; ");
    if (block.FontUnderline()) s += QStringLiteral("text-decoration: underline; ");
    switch (block.Alignment()) {
    case eCentre: s += QStringLiteral("text-align: center; "); break;
    case eRight: s += QStringLiteral("text-align: right; "); break;
    case eJustify: s += QStringLiteral("text-align: justify; "); break;
    default: break;
    }
    // A colour of 0 or below writes no colour.
    if (block.FontColor() > 0) s += QStringLiteral("color: ") + ColorToHTML(block.FontColor()) + QStringLiteral("; ");
    // Background, border and padding are written only when the block shows its border.
    if (block.ShowBorder()) {
        // Negative shading and that one value write no background.
        if (block.BorderShading() >= 0 && block.BorderShading() != 0xFFFFFF)
            s += QStringLiteral("background-color: ") + ColorToHTML(block.BorderShading()) + QStringLiteral("; ");
        if (block.BorderLine() > 0) {
            // Border widths in pixels: a browser draws no border for a bare number.
            const QString line = QString::number(block.BorderLine()) + QStringLiteral("px");
            if (block.BorderStyle() != fbsAll) {
                const QString q = block.BorderColor() >= 1 ? QStringLiteral("border-*-color: ") +
                                                                 ColorToHTML(block.BorderColor()) + QStringLiteral("; ")
                                                           : QString();
                static constexpr std::pair<int, const char*> Sides[] = {
                    {fbsTop, "top"}, {fbsBottom, "bottom"}, {fbsLeft, "left"}, {fbsRight, "right"}};
                for (const auto& [bit, side] : Sides) {
                    if (!(block.BorderStyle() & bit)) continue;
                    const QString name = QLatin1String(side);
                    s += QStringLiteral("border-") + name + QStringLiteral("-style: solid; border-") + name +
                         QStringLiteral("-width: ") + line + QStringLiteral("; ") + QString(q).replace(u'*', name);
                }
            } else {
                // With all sides set, a single shorthand declaration is written.
                s += QStringLiteral("border: solid ") + line;
                if (block.BorderColor() > 0) s += u' ' + ColorToHTML(block.BorderColor());
                s += QStringLiteral("; ");
            }
        }
        if (block.BorderMarginTwip() > 0)
            s += QStringLiteral("padding: ") + QString::number(Pixels(block.BorderMarginTwip(), tpx)) +
                 QStringLiteral("px; ");
    }
    if (block.TopTwip() > 0)
        s += QStringLiteral("margin-top: ") + QString::number(Pixels(block.TopTwip(), tpy)) + QStringLiteral("px;");
    // The trailing space is dropped, so the text ends in ";" and MarginCss can follow it directly
    // in flow.
    if (s.endsWith(u' ')) s.chop(1);
    return s;
}

// Only positive indents write a margin, in pixels at the horizontal scale; flow adds this after
// FormatBlockCss for format blocks only, not in the style sheet.
QString zcHtmlExport::MarginCss(const zcFormatBlock& block)
{
    const float tpx = zcScreenScale::TwipsPerPixelX();
    QString s;
    if (block.IndentLeftTwip() > 0)
        s += QStringLiteral("margin-left: ") + QString::number(Pixels(block.IndentLeftTwip(), tpx)) +
             QStringLiteral("px; ");
    if (block.IndentRightTwip() > 0)
        s += QStringLiteral("margin-right: ") + QString::number(Pixels(block.IndentRightTwip(), tpx)) +
             QStringLiteral("px; ");
    return s;
}
