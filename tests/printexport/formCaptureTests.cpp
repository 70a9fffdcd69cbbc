// Form capture of real widgets on the offscreen platform: kinds, nesting, option groups,
// fitting to the page, exclusion, refreshing and reflow, and the password field.
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/engine/zcFormCapture.h"
#include "tests/print/fakeMeasureDevice.h"
#include "tests/printexport/printQt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

// Creates a widget of type W under the given parent, names it and places it in the parent's
// coordinates. The name is what the capture reports as the key, and the geometry sets the pixel
// offsets the expectations are built from. The Qt parent owns the new widget and deletes it.
template <class W>
W* make(QWidget* parent, const char* name, QRect geometry)
{
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

// A small room form: a label and text boxes on the form, a frame in a frame holding
// check boxes, an option group and a list box, a combo box, a button and a picture.
struct roomForm {
    // The form owns every control through Qt parenting, so destroying the fixture member also
    // destroys all the controls made in the constructor.
    QWidget form;
    // Pointers are kept only for the controls that a test changes or passes as a parent container;
    // every other control is reached through its captured key.
    QLineEdit *txtRoom, *txtPassword;
    QCheckBox *chkLamp, *chkEco;
    QRadioButton *optA, *optB, *optC;
    QGroupBox* fraMode;
    QFrame* fraInner;

    // These geometries drive the expected twip positions. chkLamp sits at (5,5) inside fraInner at
    // (10,20), which sits inside fraOuter at (10,70), so its position on the form is (25,95)
    // pixels.
    roomForm()
    {
        form.setObjectName("frmRoom");
        form.setFont(QFont("Arial", 10));
        form.resize(400, 300);
        make<QLabel>(&form, "lblRoom", {10, 10, 80, 20})->setText("Room:");
        txtRoom = make<QLineEdit>(&form, "txtRoom", {100, 10, 200, 20});
        // This property shows up in the captured key, so the text box is looked up as txtRoom/3
        // and not as txtRoom.
        txtRoom->setProperty("Index", 3);
        txtRoom->setText("Room 101");
        txtPassword = make<QLineEdit>(&form, "txtPassword", {100, 40, 200, 20});
        txtPassword->setEchoMode(QLineEdit::Password);
        txtPassword->setText("s3cret!");
        // fraOuter gets no pointer; it only adds one level of nesting, and its offset adds to the
        // positions of everything inside it.
        auto* outer = make<QGroupBox>(&form, "fraOuter", {10, 70, 380, 200});
        fraInner = make<QFrame>(outer, "fraInner", {10, 20, 360, 170});
        chkLamp = make<QCheckBox>(fraInner, "chkLamp", {5, 5, 150, 20});
        chkLamp->setText("&Lamp check");
        chkLamp->setChecked(true);
        chkEco = make<QCheckBox>(fraInner, "chkEco", {5, 30, 150, 20});
        // The box must be tristate before PartiallyChecked can be set. The capture gives this
        // greyed state the same glyph that an unchecked box gets later in the update test.
        chkEco->setTristate(true);
        chkEco->setCheckState(Qt::PartiallyChecked);
        chkEco->setText("Eco");
        // The three radio buttons in fraMode are captured as one block, keyed Opt:fraMode, and not
        // as one block per button.
        fraMode = make<QGroupBox>(fraInner, "fraMode", {5, 60, 150, 100});
        optA = make<QRadioButton>(fraMode, "optA", {5, 20, 80, 20});
        optA->setText("Auto");
        optB = make<QRadioButton>(fraMode, "optB", {5, 45, 120, 20});
        optB->setText("Manual");
        // optB is both the checked button and the widest one, at 120 pixels. Its caption Manual is
        // the group's text, and its right edge sets the group block's right edge.
        optB->setChecked(true);
        optC = make<QRadioButton>(fraMode, "optC", {5, 70, 80, 20});
        optC->setText("Off");
        auto* list = make<QListWidget>(fraInner, "lstInputs", {200, 5, 100, 50});
        list->addItems({"A", "B"});
        auto* combo = make<QComboBox>(&form, "cboSource", {300, 280, 90, 20});
        combo->addItems({"HDMI", "VGA"});
        // Index 1 selects VGA, which is the text the combo box is expected to capture.
        combo->setCurrentIndex(1);
        make<QPushButton>(&form, "cmdOk", {10, 280, 80, 20})->setText("OK");
        // A filled 32 by 16 pixmap gives picLogo a non-null picture, so it is captured as a
        // zcImage. picEmpty, which has no pixmap, stays a format block with empty text.
        QPixmap logo(32, 16);
        logo.fill(Qt::red);
        make<QLabel>(&form, "picLogo", {320, 10, 32, 16})->setPixmap(logo);
        make<QLabel>(&form, "picEmpty", {320, 40, 32, 16}); // no picture, no caption: an empty label
    }
};

// Each test gets a fresh printer scope, document, capture and form. Members are destroyed in
// reverse order, so the fake printer scope outlives everything that was built while it was active.
class formCaptureTest : public ::testing::Test {
protected:
    fakePrinterScope printer;
    zcDocument doc;
    zcFormCapture capture;
    roomForm f;
    // Twips per pixel: 1440 twips per inch divided by the form's logical dpi, so 96 dpi gives 15.
    // Every expected position is a pixel value times tpx or tpy. f is declared earlier, so it
    // already exists when these initialisers read its dpi.
    float tpx = 1440.0f / float(f.form.logicalDpiX());
    float tpy = 1440.0f / float(f.form.logicalDpiY());
    // Printable width used by the expectations: 12000 less twice 567, which is 10866 twips. A
    // 400-pixel form at 15 twips per pixel is 6000 twips wide, so centring it gives an offset of
    // (10866 - 6000) / 2 = 2433.
    float available = 12000 - 2 * 567;

    // Returns null when the key is absent or when the item is not a format block, such as the
    // picLogo image.
    std::shared_ptr<zcFormatBlock> block(const QString& key)
    {
        return std::dynamic_pointer_cast<zcFormatBlock>(doc.AbsoluteItems().ItemByKey(key));
    }
    // The item collection is 1-based, so the loop runs from 1 to Count inclusive. Keys come out in
    // document order, which the tests compare as a whole list.
    QStringList keys()
    {
        QStringList out;
        for (qint32 i = 1; i <= doc.AbsoluteItems().Count(); ++i) out << doc.AbsoluteItems().Item(i)->Key();
        return out;
    }
    // Joins the texts of every format block, one per line, and skips image items. One contains
    // check can then cover every captured text at once.
    QString allTexts()
    {
        QString out;
        for (qint32 i = 1; i <= doc.AbsoluteItems().Count(); ++i)
            if (auto b = std::dynamic_pointer_cast<zcFormatBlock>(doc.AbsoluteItems().Item(i))) out += b->Text() + "\n";
        return out;
    }
};

} // namespace

TEST_F(formCaptureTest, capturesEveryKindAtItsPlace)
{
    zePrinterAlign align = eLeft;
    QString exclude;
    // The seventh argument turns AutoHeight off here. The alignment and the exclusion list are
    // passed by pointer because the capture can write back into them; for a form that fits, both
    // come back unchanged.
    capture.FormPrint(doc, f.form, nullptr, &align, true, 0, false, &exclude);
    // Keys follow the order in which the controls were created. The text box key carries its Index
    // as /3, and the three option buttons give only the single Opt:fraMode entry, so there are 10
    // items.
    EXPECT_EQ(keys(), QStringList({"lblRoom", "txtRoom/3", "txtPassword", "chkLamp", "chkEco", "Opt:fraMode",
                                   "lstInputs", "cboSource", "picLogo", "picEmpty"}));
    EXPECT_EQ(align, eLeft);
    EXPECT_EQ(exclude, "");
    // The recorded form name is what FormPrint_Update later checks against the form it is given.
    EXPECT_EQ(capture.CapturedFormName, "frmRoom");

    EXPECT_EQ(block("lblRoom")->Text(), "Room:");
    EXPECT_EQ(block("txtRoom/3")->Text(), "Room 101");
    // A check box becomes a glyph in a Wingdings font run, then two spaces, then its caption with
    // the & accelerator marker removed.
    EXPECT_EQ(block("chkLamp")->Text(), QString("<FONT=wingdings>") + QChar(254) + "</FONT>  Lamp check");
    EXPECT_EQ(block("chkEco")->Text(), QString("<FONT=wingdings>") + QChar(111) + "</FONT>  Eco"); // greyed
    EXPECT_EQ(block("lstInputs")->Text(), "A\r\nB\r\n");
    EXPECT_EQ(block("cboSource")->Text(), "VGA");
    EXPECT_EQ(block("picEmpty")->Text(), "");
    EXPECT_EQ(block("lblRoom")->FontName(), "Arial");
    EXPECT_FLOAT_EQ(block("lblRoom")->FontSize(), 10);

    // Input border on text, combo and list boxes only.
    EXPECT_TRUE(block("txtRoom/3")->ShowBorder());
    EXPECT_TRUE(block("lstInputs")->ShowBorder());
    EXPECT_TRUE(block("cboSource")->ShowBorder());
    EXPECT_FALSE(block("lblRoom")->ShowBorder());
    EXPECT_FALSE(block("chkLamp")->ShowBorder());

    // A control inside a frame inside a frame: the sum of the positions, its own width.
    const auto lamp = block("chkLamp");
    // Nested positions add up: 10 (fraOuter) + 10 (fraInner) + 5 = 25 pixels across and 70 + 20 +
    // 5 = 95 down, which at 96 dpi is 375 and 1425 twips. The width stays the control's own.
    EXPECT_FLOAT_EQ(lamp->IndentLeftTwip(), (10 + 10 + 5) * tpx);
    EXPECT_FLOAT_EQ(lamp->TopTwip(), (70 + 20 + 5) * tpy);
    EXPECT_FLOAT_EQ(lamp->WidthTwip(), 150 * tpx);
    EXPECT_EQ(lamp->AbsPage(), 1);
    EXPECT_FLOAT_EQ(block("txtRoom/3")->ControlHeight(), 20 * tpy);
    // The text box's maximum height equals its control height. The grown label test instead
    // expects 0 there for a label.
    EXPECT_FLOAT_EQ(block("txtRoom/3")->MaxHeightTwip(), 20 * tpy);

    // The option group: one block with the selected caption, at the top button.
    const auto mode = block("Opt:fraMode");
    EXPECT_EQ(mode->Text(), "Manual");
    // The group block starts at the topmost button: 70 + 20 + 60 for fraMode, plus optA's own top
    // of 20, gives 170 pixels.
    EXPECT_FLOAT_EQ(mode->TopTwip(), (70 + 20 + 60 + 20) * tpy);
    EXPECT_FLOAT_EQ(mode->IndentLeftTwip(), (10 + 10 + 5 + 5) * tpx);
    // The right edge is that of the widest button, optB, which is 120 pixels wide and starts 30
    // pixels from the form's left. So the edge is at 150 pixels.
    EXPECT_FLOAT_EQ(mode->IndentLeftTwip() + mode->WidthTwip(), (10 + 10 + 5 + 5 + 120) * tpx); // widest button

    const auto logo = std::dynamic_pointer_cast<zcImage>(doc.AbsoluteItems().ItemByKey("picLogo"));
    ASSERT_TRUE(logo);
    EXPECT_FLOAT_EQ(logo->LeftTwip(), 320 * tpx);
    EXPECT_FALSE(logo->Picture().isNull());
    // A capture marks the shared page state as changed.
    EXPECT_TRUE(pageState().gDocumentChanged);
}

TEST_F(formCaptureTest, optionGroupWithNoneSelectedIsEmpty)
{
    // A checked auto-exclusive radio button cannot be unchecked by itself, so exclusivity is
    // turned off first. This leaves no button in fraMode checked.
    f.optB->setAutoExclusive(false);
    f.optB->setChecked(false);
    capture.FormPrint(doc, f.form);
    EXPECT_EQ(block("Opt:fraMode")->Text(), "");
}

TEST_F(formCaptureTest, optionGroupSpansAllItsButtons)
{
    // Buttons side by side: the block reaches the right edge of the rightmost one, so
    // the selected caption gets the room its button had, also on a centred form.
    auto* row = make<QGroupBox>(&f.form, "fraRow", {10, 280, 280, 20});
    auto* yes = make<QRadioButton>(row, "optYes", {10, 0, 80, 20});
    yes->setText("Yes");
    auto* no = make<QRadioButton>(row, "optNo", {100, 0, 80, 20});
    no->setText("No, not now");
    no->setChecked(true);
    for (zePrinterAlign a : {eLeft, eCentre}) {
        zePrinterAlign align = a;
        capture.FormPrint(doc, f.form, nullptr, &align);
        // Centring offset of the 400-pixel form within the printable width; the offset is 0 when
        // the form is left aligned.
        const float o = a == eCentre ? (available - 400 * tpx) / 2 : 0;
        const auto b = block("Opt:fraRow");
        EXPECT_EQ(b->Text(), "No, not now");
        EXPECT_FLOAT_EQ(b->IndentLeftTwip(), o + 20 * tpx) << a;
        EXPECT_FLOAT_EQ(b->IndentLeftTwip() + b->WidthTwip(), o + 190 * tpx) << a;
        // The tall group of the form: still exactly as wide as its widest button.
        const auto mode = block("Opt:fraMode");
        // Adding a second group leaves fraMode's right edge at 150 pixels, the edge of its own
        // widest button.
        EXPECT_FLOAT_EQ(mode->IndentLeftTwip() + mode->WidthTwip(), o + 150 * tpx) << a;
    }
}

TEST_F(formCaptureTest, fittingToTheAvailableWidth)
{
    zePrinterAlign align = eCentre;
    capture.FormPrint(doc, f.form, nullptr, &align);
    const float o = (available - 400 * tpx) / 2;
    EXPECT_EQ(align, eCentre);
    EXPECT_FLOAT_EQ(block("lblRoom")->IndentLeftTwip(), o + 10 * tpx);
    EXPECT_FLOAT_EQ(block("lblRoom")->WidthTwip(), 80 * tpx);

    align = eRight;
    capture.FormPrint(doc, f.form, nullptr, &align);
    // Right alignment puts the form's right edge at the printable right edge, so every item shifts
    // by the printable width minus the form width.
    EXPECT_FLOAT_EQ(block("lblRoom")->IndentLeftTwip(), available - 400 * tpx + 10 * tpx);

    // Wider than the page: shrunk horizontally whatever the alignment asked; tops,
    // heights and font sizes stay.
    f.form.resize(1000, 300);
    // A 1000-pixel form is 15000 twips at 96 dpi, wider than 10866. X positions and widths scale
    // by s, which is about 0.724, so chkLamp's left of 375 twips becomes about 272.
    const float s = available / (1000 * tpx);
    align = eCentre;
    capture.FormPrint(doc, f.form, nullptr, &align, false, 0, false);
    // The capture reports the forced shrink by writing eJustify back into the alignment it was
    // given.
    EXPECT_EQ(align, eJustify);
    const auto lamp = block("chkLamp");
    // A tolerance is used because the scaled values are float products that the capture may
    // compute in a different order.
    EXPECT_NEAR(lamp->IndentLeftTwip(), 25 * tpx * s, 0.01);
    EXPECT_NEAR(lamp->WidthTwip(), 150 * tpx * s, 0.01);
    EXPECT_FLOAT_EQ(lamp->TopTwip(), 95 * tpy);
    EXPECT_FLOAT_EQ(lamp->FontSize(), 10);

    // The top offset moves every item down (document units, twips here).
    capture.FormPrint(doc, f.form, nullptr, nullptr, false, 500);
    EXPECT_FLOAT_EQ(block("lblRoom")->TopTwip(), 10 * tpy + 500);
}

TEST_F(formCaptureTest, exclusionListAndParentContainer)
{
    // Each entry in the exclusion list starts with *. Listing fraInner excludes the frame together
    // with everything inside it.
    QString exclude = "*fraInner";
    capture.FormPrint(doc, f.form, nullptr, nullptr, false, 0, true, &exclude);
    EXPECT_EQ(keys(), QStringList({"lblRoom", "txtRoom/3", "txtPassword", "cboSource", "picLogo", "picEmpty"}));
    // Each control skipped for being inside an excluded container is appended after the original
    // entry, in capture order. The capture keeps the same string as CapturedExcludeList.
    EXPECT_EQ(exclude, "*fraInner*chkLamp*chkEco*optA*optB*optC*lstInputs");
    EXPECT_EQ(capture.CapturedExcludeList, exclude);

    // The list is a plain substring test: *txtRoom/30 lists txtRoom/3 and *lblRoomX
    // lists lblRoom, while *chkLam does not list chkLamp.
    exclude = "*txtRoom/30*lblRoomX*chkLam";
    capture.FormPrint(doc, f.form, nullptr, nullptr, false, 0, true, &exclude);
    EXPECT_FALSE(keys().contains("txtRoom/3"));
    EXPECT_FALSE(keys().contains("lblRoom"));
    EXPECT_TRUE(keys().contains("chkLamp"));
    // Controls excluded by their own entry are not appended again, so the list comes back exactly
    // as it was given.
    EXPECT_EQ(exclude, "*txtRoom/30*lblRoomX*chkLam"); // listed controls add nothing

    // Only the contents of a parent container, placed from its own corner.
    exclude.clear();
    // With fraMode as the parent, only its contents are captured, placed relative to fraMode's
    // corner. optA at (5,20) pixels gives the group block's position.
    capture.FormPrint(doc, f.form, f.fraMode, nullptr, false, 0, true, &exclude);
    EXPECT_EQ(keys(), QStringList({"Opt:fraMode"}));
    EXPECT_FLOAT_EQ(block("Opt:fraMode")->IndentLeftTwip(), 5 * tpx);
    EXPECT_FLOAT_EQ(block("Opt:fraMode")->TopTwip(), 20 * tpy);
    // Controls outside the parent container are added to the exclusion list, while the parent's
    // own buttons are not.
    EXPECT_TRUE(exclude.contains("*lblRoom") && exclude.contains("*chkLamp") && !exclude.contains("*optA"));

    // A frame inside the parent: its controls are captured with its offsets.
    capture.FormPrint(doc, f.form, f.fraInner);
    EXPECT_TRUE(keys().contains("Opt:fraMode"));
    EXPECT_FLOAT_EQ(block("Opt:fraMode")->TopTwip(), (60 + 20) * tpy);
    EXPECT_FLOAT_EQ(block("chkLamp")->IndentLeftTwip(), 5 * tpx);
}

TEST_F(formCaptureTest, passwordIsNeverCapturedInClear)
{
    capture.FormPrint(doc, f.form);
    // The masked text is PasswordMask, which does not depend on the real text.
    EXPECT_EQ(block("txtPassword")->Text(), zcFormCapture::PasswordMask());
    f.txtPassword->setText("n3w-secret");
    // An update replaces texts, so the text of a password field has to be masked again there.
    capture.FormPrint_Update(doc, f.form);
    EXPECT_EQ(block("txtPassword")->Text(), zcFormCapture::PasswordMask());
    // PasswordEchoOnEdit also hides the text on the form, so it is masked as well. The checks
    // search every block text for fragments of both passwords.
    f.txtPassword->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    capture.FormPrint(doc, f.form);
    EXPECT_FALSE(allTexts().contains("secret")) << allTexts().toStdString();
    EXPECT_FALSE(allTexts().contains("s3cret"));
    // An empty password field shows empty, as on the form.
    f.txtPassword->clear();
    // An empty password field gives an empty text instead of the mask.
    capture.FormPrint_Update(doc, f.form);
    EXPECT_EQ(block("txtPassword")->Text(), "");
}

TEST_F(formCaptureTest, updateRefreshesTextsOfTheSameFormOnly)
{
    zcFormCapture fresh;
    // A capture object that has never run FormPrint refuses to update, and throws a zcError
    // carrying a fixed number, source and description.
    try {
        fresh.FormPrint_Update(doc, f.form);
        ADD_FAILURE();
    } catch (const zcError& e) {
        EXPECT_EQ(e.Number(), 0x8004752Eu);
        EXPECT_EQ(e.Source(), "Folvio");
        EXPECT_EQ(e.Description(),
                  "FormPrint_Update cannot be called.  The document has not be initialised with FormPrint.");
    }
    QString exclude = "*lblRoom";
    // Excluding lblRoom leaves 9 items. The count at the end checks that the update neither adds
    // nor removes any items.
    capture.FormPrint(doc, f.form, nullptr, nullptr, false, 0, true, &exclude);
    QWidget other;
    other.setObjectName("frmOther");
    try {
        // An update is accepted only for the form whose name was recorded by FormPrint. A form
        // with another name throws a different number.
        capture.FormPrint_Update(doc, other);
        ADD_FAILURE();
    } catch (const zcError& e) {
        EXPECT_EQ(e.Number(), 0x8004752Fu);
    }

    const float top = block("txtRoom/3")->TopTwip();
    f.txtRoom->setText("Room 202");
    // Moving the control after the capture does not move its block, because an update refreshes
    // texts and not positions.
    f.txtRoom->move(0, 200);
    f.optC->setChecked(true);
    // Unchecking chkLamp switches its glyph to the same one the greyed chkEco had at capture.
    f.chkLamp->setChecked(false);
    capture.FormPrint_Update(doc, f.form);
    EXPECT_EQ(block("txtRoom/3")->Text(), "Room 202");
    EXPECT_FLOAT_EQ(block("txtRoom/3")->TopTwip(), top); // positions are not refreshed
    EXPECT_EQ(block("Opt:fraMode")->Text(), "Off");
    EXPECT_EQ(block("chkLamp")->Text(), QString("<FONT=wingdings>") + QChar(111) + "</FONT>  Lamp check");
    // 9 is the 10 items of a full capture less the excluded lblRoom.
    EXPECT_EQ(doc.AbsoluteItems().Count(), 9);
}

TEST_F(formCaptureTest, grownLabelPushesItemsBelowItDown)
{
    QWidget form;
    form.setObjectName("frmNotes");
    form.setFont(QFont("Arial", 10));
    form.resize(400, 200);
    // The caption is far longer than the label's 100-pixel width, so the captured block grows past
    // its 20-pixel control height.
    make<QLabel>(&form, "lblNotes", {10, 10, 100, 20})->setText("This note needs three lines at least here");
    make<QLabel>(&form, "lblBeside", {200, 10, 100, 20})->setText("beside");
    make<QLabel>(&form, "lblBelow", {10, 30, 100, 20})->setText("below");
    make<QLabel>(&form, "lblFar", {10, 100, 100, 20})->setText("far below");
    capture.FormPrint(doc, form);
    const auto notes = block("lblNotes");
    // growth is the captured height minus the control height. Items that start at or below the
    // label's bottom move down by this amount.
    const float growth = notes->HeightTwip() - notes->ControlHeight();
    ASSERT_GT(growth, 0);
    // A maximum height of 0 leaves the label free to grow, unlike the text box, which is capped at
    // its control height.
    EXPECT_FLOAT_EQ(notes->MaxHeightTwip(), 0);
    EXPECT_FLOAT_EQ(notes->ReflowOffset(), 0);
    // lblBeside shares the label's top row and stays put. lblBelow starts at 30, where the label
    // ended, and lblFar starts at 100, and both move by the full growth.
    EXPECT_FLOAT_EQ(block("lblBeside")->ReflowOffset(), 0);
    EXPECT_FLOAT_EQ(block("lblBelow")->ReflowOffset(), growth);
    EXPECT_FLOAT_EQ(block("lblFar")->ReflowOffset(), growth);

    // Without AutoHeight nothing moves.
    capture.FormPrint(doc, form, nullptr, nullptr, false, 0, false);
    EXPECT_FLOAT_EQ(block("lblBelow")->ReflowOffset(), 0);
}
