/*
 * Gives each thread its own page variables and measuring device, creating a Qt device on first use
 * when none was installed.
 */
#include "print/document/zcPageState.h"

#include "print/document/zcQtMeasureDevice.h"

zcPageState& pageState()
{
    thread_local zcPageState state;
    return state;
}

zcMeasureDevice& measureDevice()
{
    zcPageState& s = pageState();
    if (!s.device) s.device = std::make_shared<zcQtMeasureDevice>();
    return *s.device;
}

void setMeasureDevice(std::shared_ptr<zcMeasureDevice> device) { pageState().device = std::move(device); }
