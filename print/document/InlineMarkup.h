#pragma once
// The tag language of block text and the measuring of a format block on the printer:
// the text is broken into lines character by character with the printer's metrics,
// and the block's line table, heights and widths are filled in. Also the small
// shared routines: unit conversion, colour codes, tag values and page fields.

#include "print/document/zcEnums.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <vector>

class zcFormatBlock;

float ConvertToTwips(int scaleMode, float value);
float ConvertFromTwips(int scaleMode, float value);
// A length written by a caller, in the thread's unit, as twips; NaN and infinite lengths
// are refused with the invalid-property-value error, as other invalid values are.
float LengthToTwips(float value);
int32_t HTMLToColor(const QString& text);
QString ColorToHTML(int32_t color);
QString GetTagValue(const QString& tag);
QVariant GetTagAttribute(const QString& tag, const QString& name);

class InlineMarkup {
public:
    // clang-format off
    enum class TagKind {
        Bold, BoldOff, Italic, ItalicOff, Underline, UnderlineOff,
        Font, FontOff, Size, SizeOff, Color, ColorOff, Align, AlignOff,
        LIndent, LIndentOff, RIndent, RIndentOff, Force, Tab, TabOff
    };
    // clang-format on

    // The kind of an upper-cased tag (the text between "<" and ">"); false when the
    // tag is not recognised and its "<" is ordinary text.
    static bool RecogniseTag(QStringView upperTag, TagKind& kind);

    // Leading decimal number of a text, "." as decimal point whatever the locale; 0
    // when the text starts with no number.
    static double LeadingNumber(const QString& text);
    // The colour of a "COLOR=" value: a colour code or a decimal number. Anything
    // else counts as black rather than stopping the measuring of the whole document.
    static int32_t ColorValue(const QString& value);
    // Font sizes the printer can honour; absurd sizes from markup or callers are
    // brought into this range.
    static float ClampFontSize(float points);
    static constexpr float MinFontSize = 1.0f;
    static constexpr float MaxFontSize = 1638.0f;

    // One line (or, at a forced break, one segment) as the measuring pass decided it.
    struct Line {
        QString text;
        float width = 0;
        bool counted = true; // false for a segment closed by a forced break
    };

    // Measures the block (GetSize does this when the block is marked changed).
    static void MeasureBlock(zcFormatBlock& block);
    // The lines the measuring pass breaks the block's text into; drawing takes its
    // lines from the same scan so that both agree.
    static std::vector<Line> BreakLines(zcFormatBlock& block);

    static QString SubstitutePageFields(const QString& text, int pageNumber, int pageTotal, const QString& appName);

    // Page fields read the date and time from the clock (empty: the system's) in the
    // locale's forms (by default the system's); tests put fixed ones in place. Each
    // setter returns the one it replaces.
    static std::function<QDateTime()> setClock(std::function<QDateTime()> clock);
    static QLocale setLocale(QLocale locale);
};
