/*
 * Builds the print dialog from controls placed at design positions in twips, which the dialog's
 * screen scale converts to pixels. Run calls loadWindow on every showing, so the page, flag and
 * printer fields must be set before Run. loadWindow shows or hides the printer, page and copies
 * frames by the option flags and stacks the visible ones from the top. SetCaptions swaps in
 * language texts and ArrangeDialog re-lays the captioned row and buttons for their widths.
 * cmdPrintClick turns the boxes into PageStart, PageEnd and Copies and sets PrintDoc, which any
 * other way of closing leaves false.
 */
#include "print/engine/frmPrint.h"

#include "print/engine/zcLanguageTable.h"
#include "print/engine/zcPrinterPlatform.h"
#include "print/engine/zcScreenScale.h"
#include "platform/messageBox.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Fixed dialog width in twips; the frames end at 120 + 5535 = 5655, which leaves a 150-twip margin
// on the right.
constexpr int InnerWidth = 5805;
// Used both to size the buttons and to add their height when loadWindow totals the dialog's
// height.
constexpr int ButtonHeight = 315;

// A function-local static, so the hook exists on first use and is shared by every frmPrint; while
// it is empty, Run falls back to exec.
std::function<void(frmPrint&)>& showHook()
{
    static std::function<void(frmPrint&)> hook;
    return hook;
}

// The picture box draws what DrawCollatePicture decided.
class CollatePicture : public QWidget {
public:
    CollatePicture(const zcScreenScale& scale, QWidget* parent) : QWidget(parent), m_scale(scale) {}
    QList<frmPrint::Sheet> sheets;

protected:
    // Sheets are painted in list order, so a later sheet covers an earlier one where they overlap.
    // The order from CollateSheets therefore decides which sheets lie on top.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        QFont f(QStringLiteral("Tahoma"));
        f.setPointSizeF(8);
        p.setFont(f);
        const QFontMetrics fm(f);
        const auto px = [this](double twips) { return m_scale.px(twips); };
        for (const frmPrint::Sheet& s : sheets) {
            // Each sheet is 300 x 420 twips; a sheet at x = 1400 spans 1400 to 1700 twips before
            // conversion to pixels.
            const QRect sheet(px(s.x), px(s.y), px(300), px(420));
            p.fillRect(sheet, Qt::white);
            p.setPen(Qt::black);
            p.drawRect(sheet);
            const QString n = QString::number(s.page);
            // The page number's right edge sits 60 twips inside the sheet's right side. Its text
            // cell ends exactly at the sheet's bottom edge, and the baseline is that cell's top
            // plus the ascent.
            const int x = px(s.x + 300 - 60) - fm.horizontalAdvance(n);
            const int y = px(s.y + 420) - fm.height();
            p.drawText(QPoint(x, y + fm.ascent()), n);
        }
    }

private:
    zcScreenScale m_scale;
};

} // namespace

frmPrint::frmPrint(QWidget* parent) : QDialog(parent), m_scale(this)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8);
    setFont(font);
    setModal(true);
    setWindowTitle(QStringLiteral("Print"));

    fraPrinter = new QGroupBox(QStringLiteral("Printer"), this);
    place(fraPrinter, 120, 0, 5535, 735);
    lblName = new QLabel(QStringLiteral("Name:"), fraPrinter);
    place(lblName, 120, 270, 465, 195);
    cboPrinter = new QComboBox(fraPrinter);
    place(cboPrinter, 735, 240, 3615, 315);
    cmdProperties = new QPushButton(QStringLiteral("P&roperties"), fraPrinter);
    place(cmdProperties, 4440, 240, 975, 315);

    fraOptions = new QGroupBox(QStringLiteral("Page Selection"), this);
    place(fraOptions, 120, 840, 5535, 1455);
    // The button group ids 0 to 2 match the optPrint indexes, so idClicked hands optPrintClick the
    // index it tests.
    const char* options[3] = {"Current Page", "All Pages", "Page Range"};
    const int optionTops[3] = {240, 600, 960};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        optPrint[i] = new QRadioButton(QLatin1String(options[i]), fraOptions);
        place(optPrint[i], 120, optionTops[i], 2415, 375);
        group->addButton(optPrint[i], i);
    }
    // All Pages is the default; loadWindow checks it again on every showing.
    optPrint[1]->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &frmPrint::optPrintClick);
    lblStatus = new QLabel(QStringLiteral("Page:"), fraOptions);
    place(lblStatus, 3120, 300, 420, 195);
    lblPages = new QLabel(fraOptions);
    lblPages->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(lblPages, 4425, 300, 930, 195);
    lblStart = new QLabel(QStringLiteral("Start:"), fraOptions);
    place(lblStart, 3120, 660, 420, 195);
    txtStart = new QLineEdit(fraOptions);
    place(txtStart, 4380, 630, 975, 315);
    lblEnd = new QLabel(QStringLiteral("End:"), fraOptions);
    place(lblEnd, 3120, 1020, 330, 195);
    txtEnd = new QLineEdit(fraOptions);
    place(txtEnd, 4380, 990, 975, 315);
    // The filter lets a click or tab into either range box switch to Page Range; see eventFilter.
    txtStart->installEventFilter(this);
    txtEnd->installEventFilter(this);

    fraCopies = new QGroupBox(QStringLiteral("Copies"), this);
    place(fraCopies, 120, 2400, 5535, 1215);
    picCopies = new CollatePicture(m_scale, fraCopies);
    picCopies->setFont(font);
    place(picCopies, 120, 240, 2055, 855);
    txtCopies = new QLineEdit(QStringLiteral("1"), fraCopies);
    place(txtCopies, 4365, 225, 975, 315);
    chkCollate = new QCheckBox(QStringLiteral("Collate"), fraCopies);
    chkCollate->setChecked(true);
    place(chkCollate, 4365, 780, 975, 255);
    connect(chkCollate, &QCheckBox::clicked, this, [this] {
        m_collate = chkCollate->isChecked();
        DrawCollatePicture();
    });

    cmdPrint = new QPushButton(QStringLiteral("&Print"), this);
    place(cmdPrint, 3585, 3705, 975, ButtonHeight);
    cmdPrint->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    place(cmdCancel, 4680, 3705, 975, ButtonHeight);

    // Each item's data holds the printer's index in Printers(), and that index becomes
    // PrinterNumber. m_fillingList keeps the list's own filling in loadWindow from being taken as
    // a choice.
    connect(cboPrinter, &QComboBox::activated, this, [this](int index) {
        if (m_fillingList || index < 0) return;
        m_printerNumber = qint16(cboPrinter->itemData(index).toInt());
    });
    connect(cmdProperties, &QPushButton::clicked, this, &frmPrint::cmdPropertiesClick);
    connect(cmdPrint, &QPushButton::clicked, this, &frmPrint::cmdPrintClick);
    connect(cmdCancel, &QPushButton::clicked, this, &frmPrint::cmdCancelClick);
    // Only the width is fixed here; loadWindow sets the height once it knows which frames are
    // shown.
    setFixedWidth(px(InnerWidth));
}

frmPrint::~frmPrint() = default;

// The previous hook is returned so that a test can put it back when it is done.
frmPrint::ShowHook frmPrint::setShowHook(ShowHook hook) { return std::exchange(showHook(), std::move(hook)); }

void frmPrint::Run()
{
    // loadWindow runs before the hook too, so a hook sees the controls exactly as a user would. A
    // hook replaces the modal loop and must end the dialog itself, for example by clicking a
    // button.
    loadWindow();
    if (showHook()) showHook()(*this);
    else exec();
}

void frmPrint::loadWindow()
{
    m_fillingList = true;
    m_printDoc = false;
    int t = 0;
    // Bit 1 shows the printer frame, and the exact value 4 shows it alone, because pages below is
    // false only for 4. Bit 2 adds the copies frame.
    const bool printerFrame = (m_printOptionFlags & 1) != 0 || m_printOptionFlags == 4;
    fraPrinter->setVisible(printerFrame);
    if (printerFrame) {
        // t is the top, in twips, for the next visible frame, with a 120-twip gap after each
        // frame. With flags 3, options go to about 855, copies to about 2430 and the buttons to
        // about 3765, for a height of about 4200. The pixel round trip may shift these by a few
        // twips.
        t = tw(fraPrinter->height()) + 120;
        cboPrinter->clear();
        const QList<zcInstalledPrinter> all = printerList().Printers();
        const QString current = currentPrinterId().DeviceName;
        for (int i = 0; i < all.size(); ++i) {
            QString port = all[i].Port;
            // A port name ending in ':' loses that mark, and the entry reads "name on port"; with
            // no port it is just the device name.
            if (port.endsWith(QLatin1Char(':'))) port.chop(1);
            cboPrinter->addItem(port.isEmpty() ? all[i].DeviceName : all[i].DeviceName + QStringLiteral(" on ") + port,
                                i);
            // The entry whose device name matches the current printer is selected; with duplicate
            // names the last match wins. With no match, PrinterNumber keeps its earlier value.
            if (all[i].DeviceName == current) {
                cboPrinter->setCurrentIndex(i);
                m_printerNumber = qint16(i);
            }
        }
    }
    const bool pages = m_printOptionFlags != 4;
    fraOptions->setVisible(pages);
    fraCopies->setVisible(pages && (m_printOptionFlags & 2) != 0);
    if (pages) {
        optPrint[1]->setChecked(true);
        // Page Range and its boxes need at least two pages.
        optPrint[2]->setEnabled(m_pageMax >= 2);
        lblPages->setText(QStringLiteral("%1 / %2").arg(m_pageCurrent).arg(m_pageMax));
        fraOptions->move(fraOptions->x(), px(t));
        t += tw(fraOptions->height()) + 120;
        txtStart->setEnabled(m_pageMax >= 2);
        txtEnd->setEnabled(m_pageMax >= 2);
        txtStart->setText(QStringLiteral("1"));
        txtEnd->setText(QString::number(m_pageMax));
        // The boxes stay read-only until Page Range is chosen by a click or by focus.
        txtStart->setReadOnly(true);
        txtEnd->setReadOnly(true);
        if (m_printOptionFlags & 2) {
            // Collate is reset to checked on every showing, and the picture is redrawn to match.
            m_collate = true;
            chkCollate->setChecked(true);
            DrawCollatePicture();
            fraCopies->move(fraCopies->x(), px(t));
            t += tw(fraCopies->height()) + 120;
        }
    }
    cmdPrint->move(cmdPrint->x(), px(t));
    cmdCancel->move(cmdCancel->x(), px(t));
    t += ButtonHeight + 120;
    setFixedHeight(px(t));
    m_fillingList = false;
}

void frmPrint::SetCaptions(qint16 intLanguageOffset, bool blnLanguageRev, qint16)
{
    // Captions are Unicode here; the character set needs no font of its own.
    m_rightToLeft = blnLanguageRev;
    // Caption k is read at intLanguageOffset + k; this dialog uses k from 8 to 22. The third
    // parameter is ignored.
    const auto text = [&](int k) { return DisplayCaption(CaptionText(intLanguageOffset + k), blnLanguageRev); };
    setWindowTitle(StripAccelerator(text(8)));
    chkCollate->setText(text(9));
    cmdCancel->setText(text(10));
    cmdProperties->setText(text(11));
    cmdPrint->setText(text(12));
    fraCopies->setTitle(text(13));
    fraOptions->setTitle(text(14));
    fraPrinter->setTitle(text(15));
    lblEnd->setText(text(16));
    lblName->setText(text(17));
    lblStart->setText(text(18));
    lblStatus->setText(text(19));
    for (int i = 0; i < 3; ++i) optPrint[i]->setText(text(20 + i));
    // adjustSize resizes the labels so the longer or shorter language texts are not cut off.
    for (QLabel* l : {lblEnd, lblName, lblStart, lblStatus}) l->adjustSize();
    ArrangeDialog(blnLanguageRev);
}

// Widths are the captions' text widths in twips in the dialog font. Each button gets 240 twips of
// padding and is at least 975 twips wide. For example, a 400-twip name label with a 600-twip
// Properties caption gives wP = 975 and a list width of 5295 − 1375 − 240 = 3680.
void frmPrint::ArrangeDialog(bool blnLanguageRev)
{
    const QFontMetrics fm(font());
    const auto width = [&](const QString& caption) { return tw(fm.horizontalAdvance(StripAccelerator(caption))); };
    const int nameWidth = width(lblName->text());
    const int wP = std::max(width(cmdProperties->text()) + 240, 975);
    const int listWidth = 5295 - (nameWidth + wP) - 240;
    const int wB = std::max(std::max(width(cmdPrint->text()), width(cmdCancel->text())) + 240, 975);
    // The current top is kept, so loadWindow's vertical stacking survives a later re-arrangement.
    const int buttonTop = tw(cmdPrint->y());
    if (!blnLanguageRev) {
        place(lblName, 120, 270, nameWidth, 195);
        place(cmdProperties, 5415 - wP, 240, wP, 315);
        place(cboPrinter, nameWidth + 240, 240, listWidth, 315);
        place(cmdCancel, 5655 - wB, buttonTop, wB, ButtonHeight);
        // Cancel ends at 5655 and Print ends 120 twips before it; with wB = 975 this gives 3585
        // and 4680, the constructor's positions.
        place(cmdPrint, 5535 - 2 * wB, buttonTop, wB, ButtonHeight);
    } else {
        place(lblName, 5415 - nameWidth, 270, nameWidth, 195);
        place(cmdProperties, 120, 240, wP, 315);
        place(cboPrinter, wP + 240, 240, listWidth, 315);
        // Right to left, the label and value columns of the page frame swap places: labels move to
        // 4425 and values to 3120.
        for (QLabel* l : {lblStatus, lblStart, lblEnd}) l->move(px(4425), l->y());
        for (QWidget* w :
             {static_cast<QWidget*>(lblPages), static_cast<QWidget*>(txtStart), static_cast<QWidget*>(txtEnd)})
            w->move(px(3120), w->y());
        place(cmdCancel, 120, buttonTop, wB, ButtonHeight);
        place(cmdPrint, wB + 240, buttonTop, wB, ButtonHeight);
    }
}

// Current Page puts the current page in both boxes, for example "3" and "3". All Pages and Page
// Range put 1 and PageMax, and only Page Range leaves the boxes editable.
void frmPrint::optPrintClick(int index)
{
    txtStart->setReadOnly(index != 2);
    txtEnd->setReadOnly(index != 2);
    if (index == 0) {
        txtStart->setText(QString::number(m_pageCurrent));
        txtEnd->setText(QString::number(m_pageCurrent));
    } else {
        txtStart->setText(QStringLiteral("1"));
        txtEnd->setText(QString::number(m_pageMax));
    }
}

bool frmPrint::eventFilter(QObject* watched, QEvent* event)
{
    // setChecked does not emit idClicked, so optPrintClick does not run here and the boxes keep
    // their text. The event still goes on to the base class, so the box gets focus normally.
    if ((watched == txtStart || watched == txtEnd) && event->type() == QEvent::FocusIn && optPrint[2]->isEnabled()) {
        optPrint[2]->setChecked(true);
        txtStart->setReadOnly(false);
        txtEnd->setReadOnly(false);
    }
    return QDialog::eventFilter(watched, event);
}

double frmPrint::LeadingValue(const QString& text)
{
    // Matches only at the start of the text. " 12abc" gives 12, "-3.5e1" gives −35, ".5" gives
    // 0.5, and "abc" or an empty text gives 0.
    static const QRegularExpression number(QStringLiteral("^[ \\t]*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

qint16 frmPrint::LeadingNumber(const QString& text)
{
    // For example, 2.5 becomes 2 and 3.5 becomes 4.
    const double v = std::nearbyint(LeadingValue(text)); // halves to even
    // A result outside −32768 to 32767, such as 40000, reads as 0 rather than wrapping.
    if (!std::isfinite(v) || v < std::numeric_limits<qint16>::min() || v > std::numeric_limits<qint16>::max()) return 0;
    return qint16(v);
}

void frmPrint::cmdPrintClick()
{
    // Both boxes are read in every mode, but only Page Range uses them.
    const qint16 a = LeadingNumber(txtStart->text());
    const qint16 b = LeadingNumber(txtEnd->text());
    bool valid = true;
    if (optPrint[0]->isChecked()) {
        m_pageStart = m_pageEnd = m_pageCurrent;
    } else if (optPrint[1]->isChecked()) {
        m_pageStart = 1;
        m_pageEnd = m_pageMax;
    } else {
        // The entered range is stored before it is checked, so an invalid range is still visible
        // in PageStart and PageEnd. For example, 2 to 5 with PageMax 4 is stored and then
        // rejected, and the dialog stays open.
        m_pageStart = a;
        m_pageEnd = b;
        // A range that starts or ends past the last page would print empty sheets.
        valid = a > 0 && b > 0 && a <= b && b <= m_pageMax;
    }
    // Copies is read before the range check and is not checked itself; text that is not a number
    // gives 0.
    m_copies = LeadingNumber(txtCopies->text());
    if (!valid) {
        platform::messageBox().show(this, QStringLiteral("Please enter a valid page range."),
                                    QStringLiteral("Range Error"), platform::mbOKOnly);
        m_printDoc = false;
        return;
    }
    // Only a valid range reaches accept, which closes the dialog with PrintDoc true.
    m_printDoc = true;
    accept();
}

void frmPrint::cmdCancelClick()
{
    m_printDoc = false;
    reject();
}

void frmPrint::closeEvent(QCloseEvent* event)
{
    // Closing from the window frame counts as Cancel.
    m_printDoc = false;
    QDialog::closeEvent(event);
}

void frmPrint::cmdPropertiesClick()
{
    // The printer is the index chosen in the list, or the one loadWindow matched to the current
    // printer.
    if (!printerList().ShowProperties(m_printerNumber, this))
        platform::messageBox().show(this, QStringLiteral("Unable to open selected Printer's properties."),
                                    QStringLiteral("Warning"), platform::mbOKOnly | platform::mbExclamation);
}

// Lays out 2 copies of 3 pages as six sheets, listed from right to left so that the leftmost sheet
// is painted last and on top. Uncollated pairs the copies of each page: page 3 at (1400,105) and
// (1250,315), page 2 at 900 and 750, page 1 at 400 and 250. Collated keeps each copy's pages
// together: 3, 2, 1 at (1400,0), (1250,210), (1100,420), then the same at 550, 400 and 250.
QList<frmPrint::Sheet> frmPrint::CollateSheets(bool collated)
{
    QList<Sheet> out;
    int x = 1400;
    if (!collated) {
        int y = 105;
        for (int p = 3; p >= 1; --p) {
            for (int copy = 2; copy >= 1; --copy) {
                out.append({x, y, p});
                x -= 150;
                y += 210;
            }
            x -= 200;
            y = 105;
        }
    } else {
        int y = 0;
        for (int copy = 2; copy >= 1; --copy) {
            for (int p = 3; p >= 1; --p) {
                out.append({x, y, p});
                x -= 150;
                y += 210;
            }
            x -= 400;
            y = 0;
        }
    }
    return out;
}

void frmPrint::DrawCollatePicture()
{
    // picCopies is always created as a CollatePicture in the constructor. update only schedules a
    // repaint.
    static_cast<CollatePicture*>(picCopies)->sheets = CollateSheets(m_collate);
    picCopies->update();
}

QString frmPrint::AskPdfFileName()
{
    // The active window becomes the save dialog's parent, so the dialog opens over whatever window
    // is in front.
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), QStringLiteral("Print to PDF"), QString(),
                                        QStringLiteral("PDF (*.pdf)"));
}
