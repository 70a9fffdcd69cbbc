// Measuring any text with inline markup on a fixed-metric printer terminates, never
// crashes and gives a consistent line table; a scan resumed at any line start with the
// state recorded there sees the same lines as the scan that went through. Short inputs
// are repeated up to 128 KB when the fourth byte asks for it, so that paths slower than
// linear show up as time-outs.
#include "print/document/InlineMarkup.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcLineScanner.h"
#include "print/document/zcPageState.h"
#include "tests/print/fakeMeasureDevice.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        setMeasureDevice(std::make_shared<fakeMeasureDevice>());
        return true;
    }();
    (void)installed;
    if (size < 4) return 0;
    zcPageState& st = pageState();
    st.gAvailableWidth = float(data[0] | (data[1] << 8)) * 2.0f;
    st.gScaleMode = (data[2] & 1) ? eTwip : eMillimetre;
    const bool longText = (data[3] & 0xC0) == 0xC0;
    const int repeat = longText ? 1 + (data[3] & 0x3F) * 64 : 1 + (data[3] & 0x03);

    const QString piece = QString::fromLatin1(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    QString text;
    for (int r = 0; r < repeat && text.size() + piece.size() <= 128 * 1024; ++r) text += piece;

    zcFormatBlock block;
    block.setFontName("Arial");
    block.setFontSize(float(data[2] >> 2));
    block.setShowBorder(data[2] & 2);
    block.setBorderLine(int16_t(data[2] & 7));
    block.setText(text);
    block.GetSize();
    if (block.LineCount() < 1 || size_t(block.LineCount()) + 1 != block.LineHeights().size()) std::abort();
    if (!longText) InlineMarkup::BreakLines(block);

    zcLineScanner scanner(block, text, block.ScanBorderStyle());
    if (!(scanner.BaseWidth() > 0)) return 0;
    struct Start {
        qsizetype position;
        zcMarkupState state;
        qsizetype end;
    };
    std::vector<Start> starts;
    zcScanLine line;
    int32_t counted = 0;
    for (;;) {
        const Start s{scanner.Position(), scanner.State(), 0};
        if (!scanner.NextLine(line)) break;
        if (line.next < s.position || line.segments.empty()) std::abort(); // no progress
        counted += line.counted ? 1 : 0;
        if (starts.size() < (longText ? 8u : 64u)) starts.push_back({s.position, s.state, line.segments.back().end});
    }
    if (counted != block.LineCount() && !(counted == 0 && block.LineCount() == 1)) std::abort();
    for (const Start& s : starts) {
        zcLineScanner again(block, text, block.ScanBorderStyle());
        again.Restart(s.position, s.state);
        if (!again.NextLine(line) || line.segments.back().end != s.end) std::abort();
    }
    return 0;
}
