#include "autoproxy/ControlDrawing.h"

#include "Classes.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace autoproxy {

DrawTarget::~DrawTarget() = default;

void drawControl(DrawTarget& target, const Rect& bounds, std::string_view caption)
{
    target.rectangle(bounds);
    target.setTextAlign(TA_CENTER | TA_BASELINE);
    // Integer division, as the device context works in whole logical units; the sums are
    // taken in 64 bits, so that bounds far out still have their centre between them.
    const auto centre = [](int low, int high) {
        return static_cast<int>((std::int64_t{low} + high) / 2);
    };
    target.textOut(centre(bounds.left, bounds.right), centre(bounds.top, bounds.bottom), caption);
}

namespace {

// The drawing's target on a device context of the COM layer.
class DeviceContextTarget : public DrawTarget {
public:
    explicit DeviceContextTarget(HDC dc) : dc_(dc) {}
    void rectangle(const Rect& r) override { Rectangle(dc_, r.left, r.top, r.right, r.bottom); }
    unsigned setTextAlign(unsigned align) override { return SetTextAlign(dc_, align); }
    void textOut(int x, int y, std::string_view text) override
    {
        TextOutA(dc_, x, y, text.data(), static_cast<int>(text.size()));
    }

private:
    HDC dc_;
};

}  // namespace

void drawOn(HDC dc, const RECTL& bounds, const CLSID& clsid)
{
    const auto entry = std::find_if(kClasses.begin(), kClasses.end(),
                                    [&](const ClassEntry& e) { return e.clsid == clsid; });
    DeviceContextTarget target(dc);
    drawControl(target, Rect{bounds.left, bounds.top, bounds.right, bounds.bottom},
                entry != kClasses.end() ? entry->caption : std::string_view());
}

}  // namespace autoproxy
