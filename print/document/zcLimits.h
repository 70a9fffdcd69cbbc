#pragma once
// The one set of limits of the document model's stored properties. The length setters
// refuse what lies outside them; the other setters store any value, as the component's
// interface has them, and the document file refuses to save, naming the item, what its
// reader would not take. The reader takes everything inside them: whatever Save writes,
// Load reads.

#include "print/document/zcEnums.h"
#include "print/document/zcError.h"

#include <QString>
#include <cmath>

namespace zcLimits {

// Lengths in twips: about 700 km either way, far beyond any paper, small enough that
// page arithmetic never leaves the range of its numbers.
inline constexpr float MaxLengthTwips = 1.0e9f;
inline constexpr float MaxFontSize = 1638.0f;

[[noreturn]] inline void refuse(const char* property, const QString& value)
{
    throw zcError(zcError::InvalidPropertyValue, QStringLiteral("zcDocument"),
                  QStringLiteral("Invalid property value: %1 %2").arg(QLatin1String(property), value));
}

inline bool isScaleMode(int v) { return v == eTwip || v == eInch || v == eMillimetre || v == eCentimetre; }
inline bool isLength(float twips) { return std::isfinite(twips) && std::fabs(twips) <= MaxLengthTwips; }
inline bool isNewPage(int v) { return v >= None_np && v <= Both_np; }
inline bool isAlignment(int v) { return v >= eLeft && v <= eJustify; }
// Measuring brings a size below the smallest one up to it; the file keeps it as it is.
inline bool isFontSize(float v) { return std::fabs(v) <= MaxFontSize; }
// The four edge bits in any combination, or "use the template's".
inline bool isBorderStyle(int v) { return (v >= fbsNone && v <= fbsAll) || v == fbsUseTemplate; }

inline int scaleMode(int v)
{
    if (!isScaleMode(v)) refuse("ScaleMode", QString::number(v));
    return v;
}
inline float length(float twips, const char* property)
{
    if (!isLength(twips)) refuse(property, QString::number(double(twips)) + QStringLiteral(" twips"));
    return twips;
}
inline zeTextNewPageEnum newPage(int v)
{
    if (!isNewPage(v)) refuse("NewPage", QString::number(v));
    return zeTextNewPageEnum(v);
}
inline zePrinterAlign alignment(int v)
{
    if (!isAlignment(v)) refuse("Alignment", QString::number(v));
    return zePrinterAlign(v);
}
inline float fontSize(float v)
{
    if (!isFontSize(v)) refuse("FontSize", QString::number(double(v)));
    return v;
}
inline zeFormatBorderStyleEnum borderStyle(int v)
{
    if (!isBorderStyle(v)) refuse("BorderStyle", QString::number(v));
    return zeFormatBorderStyleEnum(v);
}

} // namespace zcLimits
