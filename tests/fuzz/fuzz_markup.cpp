// Measuring any text with inline markup on a fixed-metric printer terminates, never
// crashes and gives a consistent line table.
#include "print/document/InlineMarkup.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"
#include "tests/print/fakeMeasureDevice.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = [] {
        setMeasureDevice(std::make_shared<fakeMeasureDevice>());
        return true;
    }();
    (void)installed;
    if (size < 3)
        return 0;
    zcPageState &st = pageState();
    st.gAvailableWidth = float(data[0] | (data[1] << 8)) * 2.0f;
    st.gScaleMode = (data[2] & 1) ? eTwip : eMillimetre;

    zcFormatBlock block;
    block.setFontName("Arial");
    block.setFontSize(float(data[2] >> 2));
    block.setShowBorder(data[2] & 2);
    block.setBorderLine(int16_t(data[2] & 7));
    block.setText(QString::fromLatin1(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3)));
    block.GetSize();
    if (block.LineCount() < 1 || size_t(block.LineCount()) + 1 != block.LineHeights().size())
        std::abort();
    InlineMarkup::BreakLines(block);
    return 0;
}
