/*
 * Turns a live form's controls into absolute items on page 1 of a zcDocument, each keyed by its
 * control key. FormPrint walks the widgets depth first, classifies each one, and finds its twip
 * position through its containers. It scales and shifts that position to the page width and
 * alignment, then adds a format block or image. Radio buttons with one parent share a single block
 * that shows the checked caption. FormPrint stores the exclusion list, form name and AutoHeight
 * choice, and FormPrint_Update needs them: it must follow FormPrint on the same form and rewrites
 * only the texts. ReflowAbsoluteItems moves items down below blocks and images that grew.
 */
#include "print/engine/zcFormCapture.h"

#include "platform/messageBox.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/engine/zcScreenScale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>

#include <functional>

namespace {

// Other covers every widget FormPrint skips, including plain containers such as group boxes.
enum class Kind { TextBox, Label, ComboBox, ListBox, CheckBox, Option, Picture, Other };

// Source name given to the zcError exceptions that FormPrint_Update throws.
const QString ErrorSource = QStringLiteral("Folvio");

Kind kindOf(const QWidget& w)
{
    if (qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QTextEdit*>(&w) ||
        qobject_cast<const QPlainTextEdit*>(&w))
        return Kind::TextBox;
    // A label showing a pixmap counts as a picture, and its text is not captured.
    if (const auto* label = qobject_cast<const QLabel*>(&w))
        return label->pixmap().isNull() ? Kind::Label : Kind::Picture;
    if (qobject_cast<const QComboBox*>(&w)) return Kind::ComboBox;
    if (qobject_cast<const QListWidget*>(&w)) return Kind::ListBox;
    if (qobject_cast<const QCheckBox*>(&w)) return Kind::CheckBox;
    if (qobject_cast<const QRadioButton*>(&w)) return Kind::Option;
    return Kind::Other;
}

// Widgets whose children are controls of the form. Composite widgets (a combo box's
// line edit, a list's viewport and scroll bars) are one control, not a container.
bool holdsControls(const QWidget& w)
{
    // The exact meta-object match admits only plain QWidget and QFrame, not their subclasses. A
    // scroll area, for example, is therefore captured as one control, and its children are not
    // walked.
    const QMetaObject* meta = w.metaObject();
    return meta == &QWidget::staticMetaObject || meta == &QFrame::staticMetaObject ||
           qobject_cast<const QGroupBox*>(&w) || qobject_cast<const QLabel*>(&w);
}

// The form's controls in its own order: depth first, each before its contents.
void collectControls(QWidget& parent, QList<QWidget*>& out)
{
    // Children come in creation order. Other top-level windows parented to the form are skipped.
    for (QObject* child : parent.children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        out.append(w);
        if (holdsControls(*w)) collectControls(*w, out);
    }
}

// A control with an integer "Index" property is keyed as name/index, for example "Text1/2".
// Without one, the key is its object name alone.
QString controlKey(const QWidget& w)
{
    const QVariant index = w.property("Index");
    bool ok = false;
    const int i = index.toInt(&ok);
    return ok && index.isValid() ? w.objectName() + u'/' + QString::number(i) : w.objectName();
}

QString formName(const QWidget& form)
{
    // An unnamed form is known by its class name, which FormPrint_Update compares.
    return form.objectName().isEmpty() ? QString::fromLatin1(form.metaObject()->className()) : form.objectName();
}

// The exclusion list names each control as "*" + key, and a name counts as listed
// wherever "*" + key occurs in it: *Text10 lists Text1 too, and forms written for
// the print component rely on that prefix match.
bool listed(const QString& list, const QString& key) { return list.contains(u'*' + key); }

// What the user reads on a button: its text without the shortcut marks.
QString shownCaption(const QString& text)
{
    // "&Print" reads "Print" and "&&" reads "&". A lone '&' at the very end is kept.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

QString lineEditText(const QLineEdit& edit)
{
    switch (edit.echoMode()) {
    case QLineEdit::Normal: return edit.text();
    case QLineEdit::NoEcho: return {};
    // A secret typed into a form must not reach paper, a preview or an exported page.
    default: return edit.text().isEmpty() ? QString() : zcFormCapture::PasswordMask();
    }
}

// The text a control is captured with, by kind (options: their caption).
QString controlText(const QWidget& w, Kind kind)
{
    switch (kind) {
    case Kind::TextBox:
        if (const auto* e = qobject_cast<const QLineEdit*>(&w)) return lineEditText(*e);
        if (const auto* e = qobject_cast<const QTextEdit*>(&w)) return e->toPlainText();
        return static_cast<const QPlainTextEdit&>(w).toPlainText();
    case Kind::Label: return static_cast<const QLabel&>(w).text();
    case Kind::ComboBox: return static_cast<const QComboBox&>(w).currentText();
    case Kind::ListBox: {
        const auto& list = static_cast<const QListWidget&>(w);
        QString text;
        // A list captures every item, not only the selected ones, each followed by CR LF.
        for (int i = 0; i < list.count(); ++i) text += list.item(i)->text() + QStringLiteral("\r\n");
        return text;
    }
    case Kind::CheckBox: {
        const auto& box = static_cast<const QCheckBox&>(w);
        // Checked and unchecked boxes each get a different Wingdings character in FONT markup,
        // then two spaces and the caption. Partly checked counts as unchecked.
        const QChar glyph(box.checkState() == Qt::Checked ? 254 : 111);
        return QStringLiteral("<FONT=wingdings>") + glyph + QStringLiteral("</FONT>  ") + shownCaption(box.text());
    }
    case Kind::Option: return shownCaption(static_cast<const QRadioButton&>(w).text());
    default: return {};
    }
}

zePrinterAlign controlAlignment(const QWidget& w, Kind kind)
{
    // Starts empty, so combo boxes, lists and check boxes are captured left aligned. Right wins
    // over centre when both flags are set.
    Qt::Alignment a;
    if (const auto* e = qobject_cast<const QLineEdit*>(&w)) a = e->alignment();
    else if (const auto* e = qobject_cast<const QTextEdit*>(&w)) a = e->alignment();
    else if (kind == Kind::Label) a = static_cast<const QLabel&>(w).alignment();
    if (a & Qt::AlignRight) return eRight;
    if (a & Qt::AlignHCenter) return eCentre;
    return eLeft;
}

struct Font {
    QString name;
    float size;
    bool bold, italic, underline;
    qint32 color;
};

Font controlFont(const QWidget& w)
{
    const QFont f = w.font();
    // A pixel-sized font is converted to points at 72 per inch of the widget's logical DPI; 16 px
    // at 96 DPI gives 12 pt.
    const float size =
        f.pointSizeF() > 0 ? float(f.pointSizeF()) : float(f.pixelSize()) * 72.0f / float(w.logicalDpiY());
    const QColor c = w.palette().color(w.foregroundRole());
    // The colour is packed as red + green*256 + blue*65536, so pure blue is 16711680.
    return {f.family(), size, f.bold(), f.italic(), f.underline(), c.red() + c.green() * 256 + c.blue() * 65536};
}

struct Placement {
    float x; // left
    // Measured in from the right edge of the available width, as an indent.
    float r; // space to the right
    float y; // top
};

void reportUnexpected(const QString& description)
{
    // Shown with no parent; the capture loop goes on with the next control.
    platform::messageBox().show(nullptr, QStringLiteral("An unexpected Error Occured: ") + description, QString(),
                                platform::mbOKOnly);
}

} // namespace

// Horizontal positions are scaled by s and shifted by o; vertical positions only get TopOffset,
// and heights are never scaled. For example, with available 9000 and a form width of 6000,
// centring gives o = 1500. A control at 600 that is 1200 wide then lands at x 2100 with a right
// indent of 5700, and 2100 + 1200 + 5700 = 9000.
void zcFormCapture::FormPrint(zcDocument& doc, QWidget& frmPrint, QWidget* ParentContain, zePrinterAlign* FormAlign,
                              bool InputBorder, float TopOffset, bool AutoHeight, QString* ExcludeList)
{
    // Worked on as a copy; the caller's list is written back only at the end, with the skipped
    // controls added.
    QString exclude = ExcludeList ? *ExcludeList : QString();
    zePrinterAlign align = FormAlign ? *FormAlign : eLeft;
    const float tpx = zcScreenScale::TwipsPerPixelX(&frmPrint);
    const float tpy = zcScreenScale::TwipsPerPixelY(&frmPrint);
    const QString form = formName(frmPrint);

    // With a container given, only controls inside it are captured, and the container's own width
    // is the width fitted to the page.
    QWidget& root = ParentContain ? *ParentContain : frmPrint;
    const float W = float(root.width()) * tpx;
    const QString rootKey = ParentContain ? controlKey(*ParentContain) : form;

    doc.Reset();
    // TopOffset arrives in the document's scale mode.
    TopOffset = ConvertToTwips(doc.ScaleMode(), TopOffset);
    zcPageState& st = pageState();
    // Page metrics are recalculated first if stale, so gAvailableWidth matches the current paper
    // and margins.
    if (st.gDocumentChanged || st.gPageSizeChanged) doc.CalcPageMetrics();
    const float available = st.gAvailableWidth;

    float s = 1;
    float o = 0;
    // A form wider than the page is always justified, whatever alignment was asked for. Justify
    // can also enlarge a narrower form: a 6000-wide form on 9000 gives s = 1.5.
    if (available < W) align = eJustify;
    switch (align) {
    case eCentre: o = (available - W) / 2; break;
    case eRight: o = available - W; break;
    case eJustify: s = available / W; break;
    default: break;
    }

    QList<QWidget*> controls;
    collectControls(frmPrint, controls);
    QHash<QString, std::shared_ptr<zcFormatBlock>> groups; // option groups made in this call

    for (QWidget* w : std::as_const(controls)) {
        try {
            const Kind kind = kindOf(*w);
            if (kind == Kind::Other) continue;
            const QString key = controlKey(*w);
            if (w == ParentContain || listed(exclude, key)) continue;

            // The container walk: offsets of the containers passed, and whether the
            // control lies inside the capture root.
            float cx = 0;
            float cy = 0;
            bool captured = false;
            // When the capture container is itself listed, nothing is captured, and every control
            // ends up in the exclusion list.
            if (ParentContain && listed(exclude, rootKey)) {
                captured = false;
            } else {
                for (QWidget* c = w->parentWidget(); c; c = c->parentWidget()) {
                    const bool isRoot = ParentContain ? c == ParentContain : c == &frmPrint;
                    if (isRoot) {
                        captured = true;
                        break;
                    }
                    // Reaching the form while a container is given means the control lies outside
                    // that container. A listed container hides everything inside it.
                    if (c == &frmPrint || listed(exclude, controlKey(*c))) break;
                    // Inside the parent container, controls in a further container are
                    // captured too, placed with that container's offsets.
                    cx += float(c->x()) * tpx;
                    // Only containers between the control and the root add offsets. At 15 twips
                    // per pixel, a control 10 px inside a group box at 20 px gets cx = 300 and
                    // left = 150.
                    cy += float(c->y()) * tpy;
                }
            }
            if (!captured) {
                // Added so that FormPrint_Update skips the control as well.
                exclude += u'*' + key;
                continue;
            }

            const float left = float(w->x()) * tpx;
            const float top = float(w->y()) * tpy;
            const float width = float(w->width()) * tpx;
            const float height = float(w->height()) * tpy;
            // x is the scaled left plus o. r is what remains of the available width after o and
            // the scaled right edge, so x + scaled width + r equals available.
            const Placement at{(cx + left) * s + o, (available - o) - (cx + left + width) * s, top + TopOffset + cy};
            const Font font = controlFont(*w);

            if (kind == Kind::Option) {
                const auto& button = static_cast<const QRadioButton&>(*w);
                // Buttons are grouped by their parent widget's key. The block takes the first
                // button's font and starts empty, so a group with no checked button prints
                // nothing.
                const QString groupKey = QStringLiteral("Opt:") + controlKey(*w->parentWidget());
                auto found = groups.constFind(groupKey);
                std::shared_ptr<zcFormatBlock> block;
                if (found == groups.constEnd()) {
                    doc.AddFormatBlock({}, font.name, font.size, font.bold, font.italic, font.underline, font.color,
                                       eLeft, 0, 0, 0, false, true, false, groupKey);
                    block = doc.AbsoluteItems().RecentFormat();
                    groups.insert(groupKey, block);
                    block->setAbsPage(1);
                    block->setIndentLeft(at.x);
                    block->setIndentRight(at.r);
                    block->setTop(at.y);
                } else {
                    // The block spans all buttons of the group: from the leftmost button's
                    // left to the rightmost button's right edge, at the topmost button,
                    // so that whichever caption is selected has the room its button had.
                    block = *found;
                    if (block->TopTwip() > at.y) block->setTop(at.y);
                    if (block->IndentLeftTwip() > at.x) block->setIndentLeft(at.x);
                    if (block->IndentRightTwip() > at.r) block->setIndentRight(at.r);
                }
                if (button.isChecked()) block->setText(controlText(*w, kind));
                // The block is measured again after each button widens it.
                block->GetSize();
            } else if (kind == Kind::Picture) {
                doc.AddImage(true, static_cast<const QLabel&>(*w).pixmap().toImage(), {}, {}, false, key);
                const auto image = doc.AbsoluteItems().RecentImage();
                image->setAlignment(eLeft);
                image->setAspectRatio(true);
                image->setLeft(at.x);
                // Only the width takes the horizontal scale; the top is not scaled.
                image->setWidth(image->Width() * s);
                image->setTop(at.y);
                image->setAbsPage(1);
            } else {
                doc.AddFormatBlock(controlText(*w, kind), font.name, font.size, font.bold, font.italic, font.underline,
                                   font.color, controlAlignment(*w, kind), 0, 0, 0, false, true, false, key);
                const auto block = doc.AbsoluteItems().RecentFormat();
                block->setAbsPage(1);
                block->setIndentLeft(at.x);
                block->setIndentRight(at.r);
                // The border is drawn only for input kinds, and only when InputBorder is set.
                if (InputBorder && (kind == Kind::TextBox || kind == Kind::ComboBox || kind == Kind::ListBox)) {
                    block->setBorderLine(1);
                    block->setShowBorder(true);
                }
                block->setTop(at.y);
                // The block is capped at the control's height, and that height is kept for
                // ReflowAbsoluteItems to measure growth against.
                block->setMaxHeight(height);
                block->setControlHeight(height);
                block->GetSize();
            }
        } catch (const zcError& e) {
            reportUnexpected(e.Description());
        } catch (const std::exception& e) {
            reportUnexpected(QString::fromLocal8Bit(e.what()));
        }
    }

    // Kept for FormPrint_Update and for reflow after later updates.
    CapturedExcludeList = exclude;
    CapturedFormName = form;
    CapturedAutoHeight = AutoHeight;
    if (AutoHeight) ReflowAbsoluteItems(doc);
    markDocumentChanged();
    if (ExcludeList) *ExcludeList = exclude;
    // The caller learns the alignment actually used, for example eJustify when the form did not
    // fit.
    if (FormAlign) *FormAlign = align;
}

void zcFormCapture::FormPrint_Update(zcDocument& doc, QWidget& frmPrint)
{
    // Error 29998 means FormPrint has not run yet; 29999 means the form's name differs from the
    // one captured.
    if (CapturedFormName.isEmpty())
        throw zcError(
            29998, ErrorSource,
            QStringLiteral("FormPrint_Update cannot be called.  The document has not be initialised with FormPrint."));
    if (formName(frmPrint) != CapturedFormName)
        throw zcError(
            29999, ErrorSource,
            QStringLiteral("FormPrint_Update cannot be called.  The form is different to the document form."));

    QList<QWidget*> controls;
    collectControls(frmPrint, controls);
    const zcolDocItems& items = doc.AbsoluteItems();
    for (QWidget* w : std::as_const(controls)) {
        const QString key = controlKey(*w);
        if (listed(CapturedExcludeList, key)) continue;
        try {
            const Kind kind = kindOf(*w);
            switch (kind) {
            case Kind::TextBox:
            case Kind::Label:
            case Kind::ComboBox:
            case Kind::ListBox:
            // Text is replaced by key; pictures and positions are left as captured.
            case Kind::CheckBox: items.ItemByKey(key)->setText(controlText(*w, kind)); break;
            case Kind::Option:
                if (static_cast<const QRadioButton&>(*w).isChecked())
                    items.ItemByKey(QStringLiteral("Opt:") + controlKey(*w->parentWidget()))
                        ->setText(controlText(*w, kind));
                break;
            default: break;
            }
        } catch (const zcError&) {
            // A control the capture did not keep: the next one is taken.
        }
    }
    // Reflow happens only if the capture asked for AutoHeight.
    if (CapturedAutoHeight) ReflowAbsoluteItems(doc);
}

void zcFormCapture::ReflowAbsoluteItems(zcDocument& doc)
{
    const zcolDocItems& items = doc.AbsoluteItems();
    const qint32 count = items.Count();
    // The first pass clears every offset and measures changed blocks again, so the growth below
    // starts from current heights.
    for (qint32 i = 1; i <= count; ++i) {
        const auto item = items.Item(i);
        if (auto block = std::dynamic_pointer_cast<zcFormatBlock>(item)) {
            block->setReflowOffset(0);
            if (block->ItemChanged()) block->GetSize();
        } else if (auto image = std::dynamic_pointer_cast<zcImage>(item)) {
            image->setReflowOffset(0);
        }
    }
    // Tops are compared unshifted, so the growths of several blocks above an item add up.
    auto topOf = [](const zcDocItem& item) {
        if (auto* b = dynamic_cast<const zcFormatBlock*>(&item)) return b->TopTwip();
        return static_cast<const zcImage&>(item).TopTwip();
    };
    auto shift = [](zcDocItem& item, float growth) {
        if (auto* b = dynamic_cast<zcFormatBlock*>(&item)) b->setReflowOffset(b->ReflowOffset() + growth);
        else if (auto* im = dynamic_cast<zcImage*>(&item)) im->setReflowOffset(im->ReflowOffset() + growth);
    };
    for (qint32 i = 1; i <= count; ++i) {
        const auto item = items.Item(i);
        float bottom = 0;
        float growth = 0;
        if (auto block = std::dynamic_pointer_cast<zcFormatBlock>(item)) {
            // A block counts only when it is taller than its recorded control height and that
            // height is nonzero.
            if (!(block->HeightTwip() > block->ControlHeight() && block->ControlHeight() != 0)) continue;
            bottom = block->TopTwip() + block->ControlHeight();
            growth = block->HeightTwip() - block->ControlHeight();
            block->setMaxHeight(0);
        } else if (auto image = std::dynamic_pointer_cast<zcImage>(item)) {
            if (!(image->HeightTwip() > image->NaturalHeight() && image->NaturalHeight() != 0)) continue;
            bottom = image->TopTwip() + image->NaturalHeight();
            growth = image->HeightTwip() - image->NaturalHeight();
        } else {
            continue;
        }
        // Each item whose unshifted top is at or below the grown item's original bottom moves down
        // by the growth. For example, with a block at top 1000, control height 300 and height now
        // 500, the bottom is 1300 and the growth is 200. An item at 1300 moves to 1500, while one
        // at 1200 and the block itself stay put.
        for (qint32 j = 1; j <= count; ++j) {
            const auto other = items.Item(j);
            if (!(topOf(*other) < bottom)) shift(*other, growth);
        }
    }
    // Marked so that the next layout uses the new offsets.
    markDocumentChanged();
}
