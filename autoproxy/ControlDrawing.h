// What the three controls (engine proxy, event supplier, guaranteed event supplier) draw at
// design time, on an abstract drawing target so that any surface can render it.
#pragma once

#include "autoproxy/AutoproxyApi.h"

#include <string_view>

namespace autoproxy {

struct Rect {
    int left;
    int top;
    int right;
    int bottom;
};

// Text alignment flags with their Windows values.
inline constexpr unsigned TA_CENTER = 6;
inline constexpr unsigned TA_BASELINE = 24;

// The controls' natural extent: 2 by 2 inches in HIMETRIC units (0.01 mm).
inline constexpr long kControlExtentHimetric = 5080;

// Default window traits of the controls: child, visible, clip siblings and children.
inline constexpr unsigned long kControlWindowStyle = 0x40000000UL | 0x10000000UL |
                                                     0x04000000UL | 0x02000000UL;

// The operations the drawing needs of a device context.
class AUTOPROXY_API DrawTarget {
public:
    virtual ~DrawTarget();
    virtual void rectangle(const Rect& bounds) = 0;
    // Returns the previous alignment.
    virtual unsigned setTextAlign(unsigned align) = 0;
    // Text in the process's narrow (ANSI) encoding, placed by the current alignment.
    virtual void textOut(int x, int y, std::string_view text) = 0;
};

// Draws a control: a rectangle along the bounds and the caption centred on the bounds'
// centre, aligned TA_CENTER | TA_BASELINE. Drawing cannot fail.
AUTOPROXY_API void drawControl(DrawTarget& target, const Rect& bounds, std::string_view caption);

}  // namespace autoproxy
