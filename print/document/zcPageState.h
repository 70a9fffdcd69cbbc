#pragma once
// The page variables shared by every document and item of one thread: the unit
// lengths are read and written in, the page and margins, the available size and
// the two changed flags. Documents in other threads have their own set.

#include "print/document/zcEnums.h"
#include "print/document/zcMeasureDevice.h"

#include <memory>

struct zcPageState {
    int gScaleMode = eTwip;
    float gPageWidth = 0;
    float gPageHeight = 0;
    float gMarginLeft = 567;
    float gMarginRight = 567;
    float gMarginTop = 567;
    float gMarginBottom = 567;
    float gAvailableWidth = 0;
    float gAvailableHeight = 0;
    float gHeaderHeight = 0;
    float gFooterHeight = 0;
    float gBodyHeight = 0;
    bool gDocumentChanged = false;
    bool gPageSizeChanged = false;
    std::shared_ptr<zcMeasureDevice> device;
};

zcPageState& pageState();

// The thread's printer; a Qt one is made on first use unless one was installed.
zcMeasureDevice& measureDevice();
void setMeasureDevice(std::shared_ptr<zcMeasureDevice> device);

inline void markDocumentChanged() { pageState().gDocumentChanged = true; }
