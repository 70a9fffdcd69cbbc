#pragma once
// The component's string table: the language rows, in the order they are searched,
// and the caption blocks of the preview window and the print dialog.

#include <QString>
#include <span>

struct zcLanguageRow {
    const char* name;
    const char* idText;    // primary language id, two hexadecimal digits
    int captionBase;       // string id of the block's first caption
    const char* direction; // "F" left to right, "R" right to left
};

// Captions per block: offsets 0 to 7 belong to the preview window, 8 to 22 to the print dialog.
constexpr int zcCaptionCount = 23;

std::span<const zcLanguageRow> LanguageTable();
// The caption with string id base + offset; empty for an id outside every block.
QString CaptionText(int id);

// A caption as a Unicode window shows it. Right-to-left captions were stored with
// their colon or ellipsis first, for windows that draw them left to right; in reading
// order they belong at the end. A trailing accelerator mark has no letter to mark.
QString DisplayCaption(const QString& stored, bool rightToLeft);
// The caption without its accelerator marks ("&&" stays one "&").
QString StripAccelerator(const QString& caption);
