#include "autoproxy/ControlDrawing.h"

namespace autoproxy {

DrawTarget::~DrawTarget() = default;

void drawControl(DrawTarget& target, const Rect& bounds, std::string_view caption)
{
    target.rectangle(bounds);
    target.setTextAlign(TA_CENTER | TA_BASELINE);
    // Integer division, as the device context works in whole logical units.
    target.textOut((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, caption);
}

}  // namespace autoproxy
