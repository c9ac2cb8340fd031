// The controls' design-time drawing, on a target that records what it is asked to do.
#include "autoproxy/AutoproxyClasses.h"
#include "autoproxy/ControlDrawing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using autoproxy::Rect;

class RecordingTarget : public autoproxy::DrawTarget {
public:
    std::vector<std::string> calls;
    unsigned align = 0;

    void rectangle(const Rect& r) override
    {
        calls.push_back("rectangle " + std::to_string(r.left) + "," + std::to_string(r.top) +
                        "," + std::to_string(r.right) + "," + std::to_string(r.bottom));
    }
    unsigned setTextAlign(unsigned a) override
    {
        calls.push_back("align " + std::to_string(a));
        return std::exchange(align, a);
    }
    void textOut(int x, int y, std::string_view text) override
    {
        calls.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::string(text));
    }
};

TEST(ControlDrawing, RectangleThenCentredCaption)
{
    struct Case {
        Rect bounds;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{0, 0, 100, 50}, {"rectangle 0,0,100,50", "align 30", "text 50,25 caption"}},
        // Odd sums and negative coordinates: integer division truncates towards zero.
        {{-7, -3, 0, 0}, {"rectangle -7,-3,0,0", "align 30", "text -3,-1 caption"}},
        {{10, 20, 13, 25}, {"rectangle 10,20,13,25", "align 30", "text 11,22 caption"}},
        // Bounds far out, as a container may give them: the centre lies between them all the
        // same (the sums exceed 32 bits).
        {{2147483000, -2147483000, 2147483646, -2147483646},
         {"rectangle 2147483000,-2147483000,2147483646,-2147483646", "align 30",
          "text 2147483323,-2147483323 caption"}},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        autoproxy::drawControl(target, c.bounds, "caption");
        EXPECT_EQ(target.calls, c.calls);
        EXPECT_EQ(target.align, autoproxy::TA_CENTER | autoproxy::TA_BASELINE);
    }
}

TEST(ControlDrawing, ExactlyTheThreeControlsHaveCaptions)
{
    std::vector<std::string> captions;
    for (const auto& entry : autoproxy::kClasses)
        if (entry.isControl())
            captions.emplace_back(entry.caption);
        else
            EXPECT_TRUE(entry.caption.empty()) << entry.coclass;
    EXPECT_EQ(captions, (std::vector<std::string>{"Kosmarin FIX Engine Proxy",
                                                  "Kosmarin FIX Engine Event Supplier",
                                                  "Kosmarin FIX Engine Guaranteed Event Supplier"}));
    EXPECT_EQ(autoproxy::kControlExtentHimetric, 5080);
    // The extent and the window style keep their Windows widths (LONG, DWORD).
    static_assert(sizeof autoproxy::kControlExtentHimetric == 4);
    static_assert(sizeof autoproxy::kControlWindowStyle == 4);
    EXPECT_EQ(autoproxy::kControlWindowStyle, 0x56000000u);
}

}  // namespace
