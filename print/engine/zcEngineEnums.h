#pragma once
// Published enumerations of the layout engine.

enum zePrinterPrintType : int { TextFlow_pt = 0, Absolute_pt = 1, Header_pt = 2, Footer_pt = 3 };
