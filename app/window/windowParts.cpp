/*
 * windowParts returns the installed replacement when gParts is set and the built-in realParts
 * otherwise. setWindowParts returns the previous pointer so a test can restore it.
 */
#include "app/window/windowParts.h"

#include "app/window/cTooltip.h"
#include "roomlist/vistrelObj.h"

#include <utility>

namespace {

class realParts final : public iWindowParts {
public:
    std::unique_ptr<vistrelObj> makeRoomList() override { return std::make_unique<vistrelObj>(); }
    std::unique_ptr<cTooltip> makeToolTip() override { return std::make_unique<cTooltip>(); }
};

realParts gRealParts;
iWindowParts* gParts = nullptr;

} // namespace

iWindowParts& windowParts() { return gParts ? *gParts : gRealParts; }
iWindowParts* setWindowParts(iWindowParts* parts) { return std::exchange(gParts, parts); }
