// The overlay's window-procedure hook against a window manager in memory: the DPI-scaled drag
// area, the point decoding, the interaction switch and the message routing.

#include "window_hook.h"
#include "fake_window_api.h"

#include <gtest/gtest.h>

namespace parlomi::native {
namespace {

using test::FakeWindows;
using test::pack_point;

// The numbers only tell windows apart; the fake does not look behind them.
Handle window(std::uintptr_t id) {
    return reinterpret_cast<Handle>(id);
}

// The expected area grows with the DPI: 144 / 96 is 1.5, which turns the edges 20, 20, 400, 120
// into 30, 30, 600, 180.
struct DragAreaCase {
    std::uint32_t dpi;
    Rect<int> client_rect;
};

class DragAreaTest : public ::testing::TestWithParam<DragAreaCase> {};

TEST_P(DragAreaTest, EdgesAreInsideAndTheNextPixelOutside) {
    FakeWindows fake;
    fake.dpi = GetParam().dpi;
    // An origin away from zero makes a hit test that skips the conversion to client coordinates
    // fail.
    fake.client_origin = {1000, 500};
    const WindowApi api = fake.api();
    WindowHook hook(api, window(1), 320, 95);
    const Rect<int> r = GetParam().client_rect;
    // Takes client coordinates and adds the origin, which the fake's conversion subtracts again.
    const auto at = [&](int x, int y) {
        return hook.on_nchittest(pack_point(x + fake.client_origin.x, y + fake.client_origin.y));
    };

    EXPECT_EQ(at(r.left, r.top), kHtCaption);
    EXPECT_EQ(at(r.right, r.bottom), kHtCaption);
    EXPECT_EQ(at(r.left, r.bottom), kHtCaption);
    EXPECT_EQ(at(r.right, r.top), kHtCaption);
    EXPECT_EQ(at(r.left - 1, r.top), kHtTransparent);
    EXPECT_EQ(at(r.right + 1, r.top), kHtTransparent);
    EXPECT_EQ(at(r.left, r.top - 1), kHtTransparent);
    EXPECT_EQ(at(r.left, r.bottom + 1), kHtTransparent);
    EXPECT_DOUBLE_EQ(hook.current_scale(), fake.dpi / 96.0);
    // One conversion for each of the eight probes above.
    EXPECT_EQ(fake.count("ScreenToClient"), 8);
}

INSTANTIATE_TEST_SUITE_P(Dpi, DragAreaTest,
                         ::testing::Values(DragAreaCase{96, {20, 20, 400, 120}},
                                           DragAreaCase{144, {30, 30, 600, 180}},
                                           DragAreaCase{192, {40, 40, 800, 240}}));

TEST(WindowHookTest, ScaleStaysWhenTheDpiIsUnknown) {
    FakeWindows fake;
    // Has to be set before `api()`, which leaves the entry out when it builds the table.
    fake.has_dpi_function = false;
    const WindowApi api = fake.api();
    // With no DPI to ask for, the given scale of 1.5 has to hold: the right edge is 400 * 1.5 =
    // 600, so 601 is outside.
    WindowHook hook(api, window(1), 320, 95, 1.5);
    EXPECT_EQ(hook.on_nchittest(pack_point(600, 180)), kHtCaption);
    EXPECT_EQ(hook.on_nchittest(pack_point(601, 180)), kHtTransparent);

    // A system that answers 0 leaves the last scale as well.
    FakeWindows zero_dpi;
    // From its construction on, this object receives all calls made through either table, so the
    // first hook is not used any more below.
    zero_dpi.dpi = 0;
    const WindowApi api0 = zero_dpi.api();
    WindowHook hook0(api0, window(2), 320, 95, 1.25);
    hook0.on_nchittest(pack_point(0, 0));
    EXPECT_DOUBLE_EQ(hook0.current_scale(), 1.25);
}

TEST(WindowHookTest, PointsDecodeAsSigned16BitNumbers) {
    struct Case {
        int x, y;
    };
    // The cases cover both ends of the signed range: -32768 is packed as 0x8000 and -1 as 0xFFFF,
    // and a negative number in one half must not disturb the other.
    for (const Case c :
         {Case{-10, 5}, Case{5, -10}, Case{-32768, 32767}, Case{32767, -1}, Case{0, 0}}) {
        const Point p = decode_point(pack_point(c.x, c.y));
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
    // Bits above the low 32 (a 64-bit LPARAM) play no part.
    const LParam high =
        static_cast<LParam>(static_cast<std::uint64_t>(0xABCD) << 32) | pack_point(-10, 3);
    // Where LPARAM has 32 bits the extra bits do not survive the cast, so there is nothing to
    // check.
    if constexpr (sizeof(LParam) == 8) {
        EXPECT_EQ(decode_point(high).x, -10);
        EXPECT_EQ(decode_point(high).y, 3);
    }
}

TEST(WindowHookTest, APointOnAMonitorLeftOfThePrimaryOneHitsTheDragArea) {
    FakeWindows fake;
    fake.client_origin = {-400, 0};  // the overlay sits on the left monitor
    const WindowApi api = fake.api();
    WindowHook hook(api, window(1), 320, 95);
    // Screen x = -10 is client x 390, inside; read unsigned it would be far outside.
    EXPECT_EQ(hook.on_nchittest(pack_point(-10, 50)), kHtCaption);
    ASSERT_EQ(fake.count("ScreenToClient"), 1);
    // The fake notes the point before converting it, so this is the decoded value itself: -10 and
    // not 65526.
    EXPECT_EQ(fake.calls.back().a, -10);
}

TEST(WindowHookTest, DisablingTwiceChangesTheWindowOnce) {
    FakeWindows fake;
    const Handle hwnd = window(7);
    fake.ex_style[hwnd] = 0x8;  // WS_EX_TOPMOST
    const WindowApi api = fake.api();
    WindowHook hook(api, hwnd, 320, 95);

    hook.set_enabled(false);
    EXPECT_EQ(fake.ex_style[hwnd], 0x8 | kWsExTransparent | kWsExLayered);
    ASSERT_EQ(fake.count("SetWindowPos"), 1);
    // The frame refresh is the last call made, so it comes after the style was written.
    EXPECT_EQ(fake.calls.back().a, 0) << "no insert-after window, position or size";
    EXPECT_EQ(fake.calls.back().b, 39);

    const auto calls_before = fake.calls.size();
    hook.set_enabled(false);
    // Comparing the total shows that the repeated call does not even read the style.
    EXPECT_EQ(fake.calls.size(), calls_before) << "the second call touched the window";

    // Enabling clears the transparency and leaves the layered style.
    hook.set_enabled(true);
    EXPECT_EQ(fake.ex_style[hwnd], 0x8 | kWsExLayered);
    EXPECT_EQ(fake.count("SetWindowPos"), 2);
    // One write for disabling and one for enabling; the repeated disable added none.
    EXPECT_EQ(fake.count("SetWindowLongPtrW"), 2);
}

// Both bits are present from the start, so one read settles that there is nothing to write. The
// refresh still happens and the hook still counts as disabled.
TEST(WindowHookTest, AStyleAlreadySetIsNotWrittenButTheFrameIsRefreshed) {
    FakeWindows fake;
    const Handle hwnd = window(7);
    fake.ex_style[hwnd] = kWsExTransparent | kWsExLayered;
    const WindowApi api = fake.api();
    WindowHook hook(api, hwnd, 320, 95);

    hook.set_enabled(false);
    EXPECT_EQ(fake.count("GetWindowLongW"), 1);
    EXPECT_EQ(fake.count("SetWindowLongPtrW"), 0);
    EXPECT_EQ(fake.count("SetWindowPos"), 1);
    EXPECT_FALSE(hook.enabled());
}

TEST(WindowHookTest, InstallReplacesTheProcedureAndRoutesMessages) {
    FakeWindows fake;
    const Handle hwnd = window(9);
    // A recognisable previous procedure, which the hook has to remember, forward to and put back.
    fake.wnd_proc[hwnd] = 0x7000;
    fake.client_origin = {100, 100};
    const WindowApi api = fake.api();
    {
        WindowHook hook(api, hwnd, 320, 95);
        hook.install();
        EXPECT_EQ(fake.wnd_proc[hwnd], api.hook_procedure);
        EXPECT_EQ(hook.old_wnd_proc(), 0x7000);

        // Through the system's entry point: a hit test inside the drag area is a caption, one
        // beside it transparent; neither reaches the previous procedure.
        EXPECT_EQ(WindowHook::dispatch(hwnd, kWmNcHitTest, 0, pack_point(130, 130)), kHtCaption);
        EXPECT_EQ(WindowHook::dispatch(hwnd, kWmNcHitTest, 0, pack_point(110, 110)),
                  kHtTransparent);
        EXPECT_EQ(fake.count("CallWindowProcW"), 0);

        // Any other message goes to the previous procedure, whose answer comes back.
        const Message paint = 0x000F;
        EXPECT_EQ(WindowHook::dispatch(hwnd, paint, 0, 0), 1234);
        ASSERT_EQ(fake.count("CallWindowProcW"), 1);
        EXPECT_EQ(fake.calls.back().a, paint);
        EXPECT_EQ(fake.calls.back().b, 0x7000);

        // A window without a hook gets nothing from the hook's entry point.
        EXPECT_EQ(WindowHook::dispatch(window(10), paint, 0, 0), 0);
        EXPECT_EQ(fake.count("CallWindowProcW"), 1);
    }
    // Leaving the block destroyed the hook, which has to restore the procedure and also withdraw
    // from dispatch: a point that was a caption before now yields 0.
    EXPECT_EQ(fake.wnd_proc[hwnd], 0x7000) << "the previous procedure was not put back";
    EXPECT_EQ(WindowHook::dispatch(hwnd, kWmNcHitTest, 0, pack_point(130, 130)), 0);
}

TEST(WindowHookTest, ADisabledHookIsTransparentEvenInsideTheDragArea) {
    FakeWindows fake;
    const WindowApi api = fake.api();
    WindowHook hook(api, window(3), 320, 95);
    hook.install();
    hook.set_enabled(false);
    // Drops the calls made by installing and disabling, so that the check below sees only the hit
    // test.
    fake.calls.clear();
    // Client point (50, 50) lies inside the area at 96 DPI, so an enabled hook would answer with a
    // caption.
    EXPECT_EQ(hook.wnd_proc_callback(window(3), kWmNcHitTest, 0, pack_point(50, 50)),
              kHtTransparent);
    EXPECT_TRUE(fake.calls.empty()) << "a disabled hook looked at the point or passed it on";
}

TEST(WindowHookTest, AFailureInsideTheProcedureYieldsZero) {
    FakeWindows fake;
    fake.previous_procedure_throws = true;
    const WindowApi api = fake.api();
    WindowHook hook(api, window(3), 320, 95);
    hook.install();
    // The system calls a window procedure and cannot handle a C++ exception, so the failure has to
    // end inside the callback as a 0.
    EXPECT_EQ(hook.wnd_proc_callback(window(3), 0x0200, 0, 0), 0);
    // Hit tests never reach the failing procedure.
    EXPECT_EQ(hook.wnd_proc_callback(window(3), kWmNcHitTest, 0, pack_point(50, 50)), kHtCaption);
}

}  // namespace
}  // namespace parlomi::native
