// Reading the document file (zcDocumentFile.h). The file is outside input: every size
// is checked against the bytes actually there before anything is built from it, the
// whole file is read into a new document, and only a complete read replaces this one's
// contents.

#include "print/document/CompressedFile.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcDocumentFile.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcLimits.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"

#include "platform/messageBox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

using namespace zcDocumentFile;

namespace {

constexpr int HeaderFixed = 15; // magic, picture count, text-part length

[[noreturn]] void damaged(const QString& why)
{
    throw zcError(zcError::DamagedFile, Source, QStringLiteral("The document file is damaged: ") + why);
}

qint64 headerNumber(const QByteArray& bytes)
{
    if (bytes.size() < 4 || (uchar(bytes[0]) & 0x80)) damaged(QStringLiteral("a length in its header is not valid"));
    return BytesToLong(bytes);
}

QString shown(std::string_view v) { return QString::fromLatin1(v.data(), qsizetype(std::min<size_t>(v.size(), 40))); }

class TextPartReader {
public:
    QString lastFontName;
    QString lastTemplate;

    explicit TextPartReader(const QByteArray& bytes) : m_p(bytes.constData()), m_end(m_p + bytes.size()) {}

    bool atEnd() const { return m_p >= m_end; }
    qsizetype left() const { return m_end - m_p; }

    std::string_view line()
    {
        if (m_p >= m_end) damaged(QStringLiteral("the text part ends early"));
        const char* const s = m_p;
        for (const char* c = s;;) {
            c = static_cast<const char*>(std::memchr(c, '\r', size_t(m_end - c)));
            if (!c) {
                m_p = m_end;
                return {s, size_t(m_end - s)};
            }
            if (c + 1 < m_end && c[1] == '\n') {
                m_p = c + 2;
                return {s, size_t(c - s)};
            }
            ++c;
        }
    }
    QString text()
    {
        const std::string_view l = line();
        return QString::fromLatin1(l.data(), qsizetype(l.size()));
    }
    // A text field that mostly repeats the one before (a template name, a font name):
    // the same text is shared, not made again for every record.
    QString text(QString& last)
    {
        const std::string_view l = line();
        const QLatin1StringView view(l.data(), qsizetype(l.size()));
        if (last != view) last = QString(view);
        return last;
    }
    static std::string_view trimmed(std::string_view v)
    {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
    }
    // A number with blanks around it; a decimal may carry an exponent.
    static bool parse(std::string_view v, double& out)
    {
        v = trimmed(v);
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        if (v.empty() || v.front() == '+') return false;
        const auto res = std::from_chars(v.data(), v.data() + v.size(), out);
        return res.ec == std::errc() && res.ptr == v.data() + v.size() && std::isfinite(out);
    }
    double number(const char* what)
    {
        const std::string_view l = line();
        double v = 0;
        if (!parse(l, v)) damaged(QStringLiteral("the %1 \"%2\" is not a number").arg(QLatin1String(what), shown(l)));
        return v;
    }
    qint64 whole(const char* what, qint64 lo, qint64 hi)
    {
        const std::string_view l = trimmed(line());
        qint64 n = 0;
        const auto res = std::from_chars(l.data(), l.data() + l.size(), n);
        double v = double(n);
        if (res.ec != std::errc() || res.ptr != l.data() + l.size()) {
            if (!parse(l, v))
                damaged(QStringLiteral("the %1 \"%2\" is not a number").arg(QLatin1String(what), shown(l)));
            v = std::nearbyint(v);
        }
        if (v < double(lo) || v > double(hi))
            damaged(QStringLiteral("the %1 %2 is out of range").arg(QLatin1String(what)).arg(v));
        return qint64(v);
    }
    float decimal(const char* what) { return float(number(what)); }
    // A length in the document's unit, in twips for the setters' limit. Its written
    // form has seven digits, so a length at the limit may come back a hair beyond it.
    float length(const char* what)
    {
        const double v = number(what);
        const double twips = double(LengthToTwips(float(v)));
        const double limit = double(zcLimits::MaxLengthTwips);
        if (std::fabs(twips) > limit && std::fabs(twips) <= limit * 1.00001) return float(v * limit / std::fabs(twips));
        return float(v);
    }
    bool flag(const char* what)
    {
        const std::string_view l = trimmed(line());
        const auto is = [&l](std::string_view word) {
            return l.size() == word.size() &&
                   std::equal(l.begin(), l.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; });
        };
        if (is("true")) return true;
        if (!is("false"))
            damaged(QStringLiteral("the %1 \"%2\" is not True or False").arg(QLatin1String(what), shown(l)));
        return false;
    }
    // A count of records of at least minLines lines each, each line at least its line
    // end: a count the rest of the text part cannot hold is damage, found without
    // walking the text.
    qint64 count(const char* what, qint64 minLines)
    {
        const qint64 n = whole(what, 0, std::numeric_limits<int32_t>::max());
        if (n > left() / (2 * minLines) + 1)
            damaged(QStringLiteral("the %1 %2 is more than the file holds").arg(QLatin1String(what)).arg(n));
        return n;
    }
    // The marker line (any line: it is skipped), then the text lines up to the end
    // marker, joined by the line ends that stand between them.
    QString blockText()
    {
        line();
        const char* const start = m_p;
        for (;;) {
            const char* const at = m_p;
            if (line() == TextEnd)
                return at == start ? QString() : QString::fromLatin1(start, qsizetype(at - 2 - start));
        }
    }

private:
    const char* m_p;
    const char* m_end;
};

// The shortest record, a text block with no text line: seven lines.
constexpr qint64 ItemMinLines = 7;
constexpr qint64 Int16Min = std::numeric_limits<int16_t>::min();
constexpr qint64 Int16Max = std::numeric_limits<int16_t>::max();

// Each value goes through the property's setter, whose limits are the file's.
void readFormatBlock(TextPartReader& r, zcFormatBlock& b)
{
    b.setKey(r.text());
    b.setKeepWithNext(r.flag("keep-with-next flag"));
    b.setVAlignNextItem(r.flag("side-by-side flag"));
    b.setAbsolute(r.flag("absolute flag"));
    if (b.Absolute()) {
        b.setAbsPage(int16_t(r.whole("page number", Int16Min, Int16Max)));
        b.setMaxHeight(r.length("maximum height"));
    }
    b.setTop(r.length("top"));
    b.setIndentLeft(r.length("left indent"));
    b.setIndentRight(r.length("right indent"));
    b.setUnderline(int16_t(r.whole("underline", Int16Min, Int16Max)));
    b.setUnderlineAll(int16_t(r.whole("underline", Int16Min, Int16Max)));
    b.setNewPage(zcLimits::newPage(int(r.whole("new-page value", Int32Min, Int32Max))));
    b.setAlignment(zcLimits::alignment(int(r.whole("alignment", Int32Min, Int32Max))));
    b.setFontName(r.text(r.lastFontName));
    b.setFontSize(zcLimits::fontSize(r.decimal("font size")));
    b.setFontColor(int32_t(r.whole("font colour", Int32Min, Int32Max)));
    b.setFontItalic(r.flag("italic flag"));
    b.setFontBold(r.flag("bold flag"));
    b.setFontUnderline(r.flag("underline flag"));
    b.setLineSpacing(r.length("line spacing"));
    b.setShowBorder(r.flag("border flag"));
    if (b.ShowBorder()) {
        b.setBorderColor(int32_t(r.whole("border colour", Int32Min, Int32Max)));
        b.setBorderLine(int16_t(r.whole("border line", Int16Min, Int16Max)));
        b.setBorderShading(int32_t(r.whole("border shading", Int32Min, Int32Max)));
    }
    b.setBorderMargin(r.length("border margin"));
    b.setText(r.blockText());
}

void readTextBlock(TextPartReader& r, zcTextBlock& b)
{
    b.setKey(r.text());
    b.setKeepWithNext(r.flag("keep-with-next flag"));
    b.setUseTemplateKeepNext(r.flag("template keep-with-next flag"));
    b.setTemplate(r.text(r.lastTemplate));
    b.setText(r.blockText());
}

void readImageItem(TextPartReader& r, zcImage& img)
{
    img.setKey(r.text());
    img.setKeepWithNext(r.flag("keep-with-next flag"));
    img.setVAlignNextItem(r.flag("side-by-side flag"));
    img.setAbsolute(r.flag("absolute flag"));
    if (img.Absolute()) img.setAbsPage(int16_t(r.whole("page number", Int16Min, Int16Max)));
    img.setAlignment(zePrinterAlign(r.whole("alignment", eLeft, eJustify)));
    img.setAspectRatio(r.flag("aspect flag"));
    img.setHeight(r.length("height"));
    img.setLeft(r.length("left"));
    img.setNewPage(zeTextNewPageEnum(r.whole("new-page value", None_np, Both_np)));
    img.setTop(r.length("top"));
    img.setWidth(r.length("width"));
    img.setShowBorder(r.flag("border flag"));
    if (img.ShowBorder()) {
        img.setBorderColor(int32_t(r.whole("border colour", Int32Min, Int32Max)));
        img.setBorderLine(int16_t(r.whole("border line", Int16Min, Int16Max)));
        img.setBorderShading(int32_t(r.whole("border shading", Int32Min, Int32Max)));
    }
    img.setBorderMargin(r.length("border margin"));
    img.setUseImageBank(r.flag("image bank flag"));
    if (img.UseImageBank()) img.setImageBankKey(r.text());
    if (!zcLimits::isLength(img.PictureHeightTwip()) || !zcLimits::isLength(img.PictureWidthTwip()) ||
        !zcLimits::isLength(img.LeftTwip()) || !zcLimits::isLength(img.TopTwip()) ||
        !zcLimits::isLength(img.BorderMarginTwip()))
        damaged(QStringLiteral("an image is larger than any page"));
}

// Items are made in blocks of growing size: one allocation serves many items, and the
// items of one block share it until the last of them goes.
template <class T>
class ItemPool {
public:
    std::shared_ptr<T> next(qint64 stillToCome)
    {
        if (m_used == m_size) {
            m_size = size_t(std::clamp<qint64>(stillToCome, 1, qint64(m_step)));
            m_step = std::min<size_t>(m_step * 2, 4096);
            m_block = std::make_shared<T[]>(m_size);
            m_used = 0;
        }
        return std::shared_ptr<T>(m_block, &m_block[m_used++]);
    }

private:
    std::shared_ptr<T[]> m_block;
    size_t m_used = 0;
    size_t m_size = 0;
    size_t m_step = 16;
};

// What the trailer says, applied to the items read before anything is keyed.
class TrailerReader {
public:
    TrailerReader(zcDocument& doc, QString& appName, std::vector<std::shared_ptr<zcDocItem>>& absolute,
                  std::vector<std::shared_ptr<zcDocItem>>& flow, std::vector<std::shared_ptr<zcDocItem>>& templates,
                  std::vector<std::shared_ptr<zcImageBank>>& bank)
        : m_doc(doc), m_appName(appName), m_absolute(absolute), m_flow(flow), m_templates(templates), m_bank(bank)
    {}

    void read(TextPartReader& r)
    {
        for (std::string_view l = r.line(); l != TrailerEnd; l = r.line()) apply(l);
    }

private:
    // The five words of a line; false when it has another number of them.
    static bool words(std::string_view l, std::array<std::string_view, 5>& out)
    {
        for (size_t n = 0;; ++n) {
            const size_t sp = l.find(' ');
            if (n == out.size()) return false;
            out[n] = l.substr(0, sp);
            if (sp == std::string_view::npos) return n + 1 == out.size();
            l.remove_prefix(sp + 1);
        }
    }

    void apply(std::string_view l)
    {
        std::array<std::string_view, 5> w;
        if (!words(l, w) || w[1].size() != 1)
            damaged(QStringLiteral("the extra line \"%1\" is not understood").arg(shown(l)));
        const std::string_view collection = w[0], field = w[3], value = w[4];
        const char kind = w[1][0];
        int32_t from = 0, to = 0;
        const size_t dash = w[2].find('-');
        const auto num = [](std::string_view v, int32_t& out) {
            const auto res = std::from_chars(v.data(), v.data() + v.size(), out);
            return res.ec == std::errc() && res.ptr == v.data() + v.size();
        };
        if (dash == std::string_view::npos || !num(w[2].substr(0, dash), from) || !num(w[2].substr(dash + 1), to) ||
            from < 1 || to < from)
            damaged(QStringLiteral("the extra line \"%1\" names no items").arg(shown(l)));

        const auto exact = [&] {
            return QString::fromUtf8(
                QByteArray::fromPercentEncoding(QByteArray(value.data(), qsizetype(value.size()))));
        };
        if (collection == "P") {
            if (field == "AppName") m_appName = exact();
            return;
        }
        if (collection == "B") {
            if (to > qsizetype(m_bank.size()))
                damaged(QStringLiteral("the extra line \"%1\" names items the file does not hold").arg(shown(l)));
            if (field == "Key")
                for (int32_t k = from; k <= to; ++k) m_bank[size_t(k - 1)]->setKey(exact());
            return;
        }
        // A loaded template has no text, whatever a file says.
        if (collection == "T" && field == "Text") return;
        std::vector<std::shared_ptr<zcDocItem>> one;
        std::vector<std::shared_ptr<zcDocItem>>* items = nullptr;
        if (collection == "A") items = &m_absolute;
        else if (collection == "D") items = &m_flow;
        else if (collection == "T") items = &m_templates;
        else if (collection.size() == 2 && (collection[0] == 'H' || collection[0] == 'F') && collection[1] >= '0' &&
                 collection[1] <= '4') {
            one.push_back(m_doc.HeadFootItems().ItemByKey(QLatin1String(collection[0] == 'H' ? "Head" : "Foot") +
                                                          QChar(collection[1])));
            items = &one;
        } else {
            return; // a collection this version does not know
        }
        if (to > qsizetype(items->size()))
            damaged(QStringLiteral("the extra line \"%1\" names items the file does not hold").arg(shown(l)));
        double number = 0;
        const bool isNumber =
            TextPartReader::parse(value, number) && number == std::nearbyint(number) && std::fabs(number) <= Int32Max;
        setField(*items, from, to, kind, field, isNumber, int(number), exact, l);
    }

    enum class Field { Key, Text, ColumnSpan, NewPage, VAlignNextItem, BorderStyle, FontName, Template, ImageBankKey };

    // One fact for the items of one kind in positions from to to; the field is
    // resolved once, not per item, as a range may cover every cell of a report.
    template <class Exact>
    static void setField(std::vector<std::shared_ptr<zcDocItem>>& items, int32_t from, int32_t to, char kind,
                         std::string_view field, bool isNumber, int n, const Exact& exact, std::string_view l)
    {
        static constexpr std::pair<std::string_view, Field> names[] = {{"Key", Field::Key},
                                                                       {"Text", Field::Text},
                                                                       {"ColumnSpan", Field::ColumnSpan},
                                                                       {"NewPage", Field::NewPage},
                                                                       {"VAlignNextItem", Field::VAlignNextItem},
                                                                       {"BorderStyle", Field::BorderStyle},
                                                                       {"FontName", Field::FontName},
                                                                       {"Template", Field::Template},
                                                                       {"ImageBankKey", Field::ImageBankKey}};
        const auto found =
            std::find_if(std::begin(names), std::end(names), [field](const auto& e) { return e.first == field; });
        if (found == std::end(names)) return; // a field this version does not know
        const Field f = found->second;
        const bool numeric =
            f == Field::ColumnSpan || f == Field::NewPage || f == Field::VAlignNextItem || f == Field::BorderStyle;
        if (numeric && !isNumber) damaged(QStringLiteral("the extra line \"%1\" has no number").arg(shown(l)));
        if (f == Field::ColumnSpan && n < 1) damaged(QStringLiteral("the column span %1 is out of range").arg(n));
        const zeTextNewPageEnum newPage = f == Field::NewPage ? zcLimits::newPage(n) : None_np;
        const zeFormatBorderStyleEnum style = f == Field::BorderStyle ? zcLimits::borderStyle(n) : fbsNone;
        const QString text = numeric ? QString() : exact();
        for (int32_t i = from; i <= to; ++i) {
            zcDocItem& item = *items[size_t(i - 1)];
            const Kind k = kindOf(item);
            if (char(k) != kind) continue;
            // The kind was checked: each cast below is the item's own class.
            switch (f) {
            case Field::Key: item.setKey(text); break;
            case Field::Text: item.setText(text); break;
            case Field::ColumnSpan: item.setColumnSpan(n); break;
            case Field::NewPage: item.setNewPage(newPage); break;
            case Field::VAlignNextItem: item.setVAlignNextItem(n != 0); break;
            case Field::BorderStyle:
                if (k == Kind::Format) static_cast<zcFormatBlock&>(item).setBorderStyle(style);
                else if (k == Kind::Text) static_cast<zcTextBlock&>(item).setBorderStyle(style);
                else static_cast<zcImage&>(item).setBorderStyle(style);
                break;
            case Field::FontName:
                if (k == Kind::Format) static_cast<zcFormatBlock&>(item).setFontName(text);
                break;
            case Field::Template:
                if (k == Kind::Text) static_cast<zcTextBlock&>(item).setTemplate(text);
                break;
            case Field::ImageBankKey:
                if (k == Kind::Image) static_cast<zcImage&>(item).setImageBankKey(text);
                break;
            }
        }
    }

    zcDocument& m_doc;
    QString& m_appName;
    std::vector<std::shared_ptr<zcDocItem>>& m_absolute;
    std::vector<std::shared_ptr<zcDocItem>>& m_flow;
    std::vector<std::shared_ptr<zcDocItem>>& m_templates;
    std::vector<std::shared_ptr<zcImageBank>>& m_bank;
};

} // namespace

void zcDocument::swapContent(zcDocument& other) noexcept
{
    // The collection objects stay; their contents change places, so a reference a
    // caller took to DocumentItems() and the others before stays valid.
    m_documentItems->SwapContents(*other.m_documentItems);
    m_absoluteItems->SwapContents(*other.m_absoluteItems);
    m_templates->SwapContents(*other.m_templates);
    m_headFoot->SwapContents(*other.m_headFoot);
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

bool zcDocument::Load(const QString& Filename)
{
    QFile file(Filename);
    if (!file.open(QIODevice::ReadOnly))
        throw zcError(zcError::FileError, Source,
                      QStringLiteral("Cannot read %1: %2").arg(Filename, file.errorString()));
    const qint64 fileSize = file.size();
    const QByteArray head = file.read(HeaderFixed);
    if (!head.startsWith(QByteArray(Magic.data(), qsizetype(Magic.size())))) {
        platform::messageBox().show(nullptr, QStringLiteral("Unrecognised File Format"), QString(), platform::mbOKOnly);
        return false;
    }
    if (head.size() < HeaderFixed) damaged(QStringLiteral("the header is cut short"));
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
        blobLengths.push_back(headerNumber(lengths.mid(4 * k, 4)));
        need += blobLengths.back();
    }
    if (need > fileSize)
        damaged(QStringLiteral("its parts need %1 bytes but it is only %2 bytes long").arg(need).arg(fileSize));
    const QByteArray textPart = DecompressBytes(file.read(textLength));
    std::vector<QByteArray> blobs;
    for (qint64 len : blobLengths) blobs.push_back(file.read(len));
    file.close();

    TextPartReader r(textPart);
    if (r.atEnd() || r.line() != Title) return false;

    // Reading goes into a new document; the thread's page state is this document's
    // again unless the whole file reads.
    const zcPageState before = pageState();
    try {
        zcDocument fresh;
        // The paper size goes into the document as it stands: the printer keeps its paper.
        fresh.m_pageSize = int(r.whole("paper size", Int32Min, Int32Max));
        fresh.setScaleMode(zcLimits::scaleMode(int(r.whole("scale mode", Int32Min, Int32Max))));
        const auto margin = [&r](const char* what) { return zcLimits::length(r.decimal(what), what); };
        fresh.m_marginLeft = margin("left margin");
        fresh.m_marginRight = margin("right margin");
        fresh.m_marginTop = margin("top margin");
        fresh.m_marginBottom = margin("bottom margin");
        fresh.m_appName = r.text();
        for (const auto& [word, shownFlags] : {std::pair{QStringLiteral("Head"), &fresh.m_showHeader},
                                               std::pair{QStringLiteral("Foot"), &fresh.m_showFooter}}) {
            for (int type = Standard_hf; type <= EvenPage_hf; ++type) {
                (*shownFlags)[size_t(type)] = r.flag("header or footer flag");
                if ((*shownFlags)[size_t(type)]) {
                    r.line(); // its item type, read and ignored
                    readFormatBlock(r, *fresh.headFootBlock(word, type));
                }
            }
        }

        // Pictures go to their owners in the order the file stores them.
        std::vector<std::shared_ptr<zcImage>> pictureImages;
        std::vector<std::shared_ptr<zcImage>> bankImages;
        ItemPool<zcFormatBlock> formatPool;
        ItemPool<zcTextBlock> textPool;
        ItemPool<zcImage> imagePool;
        const auto readItems = [&](std::vector<std::shared_ptr<zcDocItem>>& items, bool flowItems) {
            const qint64 n = r.count("item count", ItemMinLines);
            items.reserve(size_t(n));
            for (qint64 i = 1; i <= n; ++i) {
                const qint64 type = r.whole("item type", Int32Min, Int32Max);
                if (type == FormatBlock_dot) {
                    auto b = formatPool.next(n - i + 1);
                    readFormatBlock(r, *b);
                    items.push_back(std::move(b));
                } else if (type == TextBlock_dot && flowItems) {
                    auto t = textPool.next(n - i + 1);
                    readTextBlock(r, *t);
                    items.push_back(std::move(t));
                } else {
                    auto img = imagePool.next(n - i + 1);
                    readImageItem(r, *img);
                    (img->UseImageBank() ? bankImages : pictureImages).push_back(img);
                    items.push_back(std::move(img));
                }
            }
        };
        std::vector<std::shared_ptr<zcDocItem>> absolute, flow, templates;
        readItems(absolute, false);
        readItems(flow, true);
        const qint64 templateCount = r.count("template count", ItemMinLines);
        templates.reserve(size_t(templateCount));
        for (qint64 i = 1; i <= templateCount; ++i) {
            r.line(); // its item type, read and ignored
            auto b = formatPool.next(templateCount - i + 1);
            readFormatBlock(r, *b);
            b->setIsTemplate(true);
            b->setItemType(FormatBlock_dot); // a template read from a file is a format block
            templates.push_back(std::move(b));
        }
        const qint64 bankCount = r.count("image bank count", 1);
        std::vector<std::shared_ptr<zcImageBank>> bank;
        for (qint64 k = 0; k < bankCount; ++k) {
            bank.push_back(std::make_shared<zcImageBank>());
            bank.back()->setKey(r.text());
        }
        // Nothing else is read after the last bank key, unless our own trailer stands there.
        if (!r.atEnd() && r.line() == TrailerStart)
            TrailerReader(fresh, fresh.m_appName, absolute, flow, templates, bank).read(r);

        const auto keep = [](zcolDocItems& to, std::vector<std::shared_ptr<zcDocItem>>& items) {
            to.AppendAll(std::move(items));
        };
        keep(*fresh.m_absoluteItems, absolute);
        keep(*fresh.m_documentItems, flow);
        keep(*fresh.m_templates, templates);
        for (const auto& entry : bank) fresh.m_imageBank->Add(entry, entry->Key());

        const size_t owners = pictureImages.size() + bank.size();
        if (qint64(owners) > pictureCount)
            damaged(QStringLiteral("it has %1 pictures but names %2").arg(pictureCount).arg(owners));
        for (size_t k = 0; k < pictureImages.size(); ++k) {
            const QByteArray picture = DecompressBytes(blobs[k]);
            // The image keeps its stored size; it takes pictures from files only. The
            // file is private to this user and goes when this block ends.
            QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/ztiXXXXXX"));
            if (!temp.open() || temp.write(picture) != picture.size() || !temp.flush())
                throw zcError(zcError::FileError, Source, QStringLiteral("Cannot write a temporary picture file."));
            pictureImages[k]->LoadImageKeepSize(temp.fileName());
        }
        for (size_t k = 0; k < bank.size(); ++k) {
            QImage img;
            if (!img.loadFromData(DecompressBytes(blobs[pictureImages.size() + k])))
                throw zcError(zcError::InvalidPicture, Source, QStringLiteral("A picture of the file is damaged."));
            bank[k]->setPicture(img);
        }
        for (const auto& img : bankImages) {
            if (!fresh.m_imageBank->Exists(img->ImageBankKey()))
                damaged(QStringLiteral("an image names the missing bank picture \"%1\"").arg(img->ImageBankKey()));
            img->AttachBankPicture(*fresh.m_imageBank->Item(img->ImageBankKey()));
        }

        swapContent(fresh);
        // The bank's object stays too; its entries are this file's from now on.
        m_imageBank->Clear();
        for (const auto& entry : bank) m_imageBank->Add(entry, entry->Key());
    } catch (...) {
        pageState() = before;
        throw;
    }
    // The margins reach the page metrics at the next pagination.
    pageState().gDocumentChanged = true;
    return true;
}
