/*
 * Enumerations the document model shares for units, paper sizes, item kinds, page breaks, header
 * and footer kinds, table rows, alignment, border sides and filler characters; zcDocument indexes
 * its header and footer show flags by zePrinterHeadFootPage values.
 */
#pragma once
// Published enumerations of the document model; their values are part of the
// component's interface and are stored in document files.

enum zePrinterScale : int { eTwip = 1, eInch = 5, eMillimetre = 6, eCentimetre = 7 };

enum zePrinterPaperSize : int { eA3size = 8, eA4size = 9, eA5size = 11, eB4size = 12 };

enum zeDocumentObjectTypeEnum : int {
    TextBlock_dot = 0,
    FormatBlock_dot = 1,
    TemplateBlock_dot = 2,
    Image_dot = 3,
    ImageBank_dot = 4
};

enum zeTextNewPageEnum : int { None_np = 0, Before_np = 1, After_np = 2, Both_np = 3 };

enum zePrinterHeadFootPage : int {
    Standard_hf = 0,
    FirstPage_hf = 1,
    LastPage_hf = 2,
    OddPage_hf = 3,
    EvenPage_hf = 4
};

enum zeCreateColumnRowType : int { ccrNone = 0, ccrFirstRow = 1, ccrMiddleRow = 2, ccrLastRow = 3 };

enum zePrinterAlign : int { eLeft = 0, eCentre = 1, eRight = 2, eJustify = 3 };

// Sides are bit flags, top 1, bottom 2, left 4 and right 8, and combinations are their sums, so
// fbsTopLeft is 5 and fbsAll 15; fbsUseTemplate is not a combination.
enum zeFormatBorderStyleEnum : int {
    fbsNone = 0,
    fbsTop = 1,
    fbsBottom = 2,
    fbsTopBottom = 3,
    fbsLeft = 4,
    fbsTopLeft = 5,
    fbsBottomLeft = 6,
    fbsRight = 8,
    fbsTopRight = 9,
    fbsBottomRigtht = 10,
    fbsLeftRight = 12,
    fbsAll = 15,
    fbsUseTemplate = 99
};

enum zePrinterChar : int { eNone = 0, eSpace = 1, eDash = 2, eLine = 3, eOops = 4 };
