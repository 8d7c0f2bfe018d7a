// The window backdrop against a window manager in memory: the attributes it sets, when it
// falls back to the acrylic accent, and the records the fallback hands over.

#include "backdrop.h"
#include "fake_window_api.h"

#include <gtest/gtest.h>

namespace parlomi::native {
namespace {

using test::FakeWindows;

// Only an identity: the fake uses it as a map key and does not dereference it.
const Handle kWindow = reinterpret_cast<Handle>(std::uintptr_t{42});

TEST(BackdropTest, DarkFlagAndBackdropRequest) {
    // Runs both themes, since only the first value may follow `dark`; the backdrop value has to
    // stay 3.
    for (const bool dark : {true, false}) {
        FakeWindows fake;
        apply_backdrop(fake.api(), kWindow, dark);
        ASSERT_EQ(fake.count("DwmSetWindowAttribute"), 2);
        EXPECT_EQ(fake.calls[0].a, 20);
        EXPECT_EQ(fake.calls[0].b, 4) << "value size";
        EXPECT_EQ(fake.attribute_values[0], dark ? 1 : 0);
        EXPECT_EQ(fake.calls[1].a, 38);
        EXPECT_EQ(fake.calls[1].b, 4);
        EXPECT_EQ(fake.attribute_values[1], 3) << "transient backdrop";
    }
}

TEST(BackdropTest, AnAcceptedBackdropLeavesStyleAndAccentAlone) {
    FakeWindows fake;
    // The fake accepts the backdrop unless told otherwise. The style starts with a bit set, so
    // that overwriting it would show as well as adding to it.
    fake.ex_style[kWindow] = 0x8;
    apply_backdrop(fake.api(), kWindow, true);
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.count("GetWindowLongW") + fake.count("SetWindowLongW"), 0);
    EXPECT_EQ(fake.count("SetWindowCompositionAttribute"), 0);
    EXPECT_EQ(fake.count("DwmExtendFrameIntoClientArea"), 0);
    EXPECT_EQ(fake.ex_style[kWindow], 0x8);
}

TEST(BackdropTest, ARefusedBackdropFallsBackToTheAcrylicAccent) {
    FakeWindows fake;
    // The cast is needed because the literal does not fit a signed 32-bit result; as such it is
    // negative, which marks a failure.
    fake.backdrop_result = static_cast<HResult>(0x80070057);  // E_INVALIDARG
    fake.ex_style[kWindow] = 0x8;
    apply_backdrop(fake.api(), kWindow, false);

    std::vector<std::string> order;
    for (const auto& call : fake.calls) {
        order.push_back(call.function);
    }
    // The style is read before it is written so that bits already there survive: 0x8 is kept and
    // the layered bit is added.
    EXPECT_EQ(order, (std::vector<std::string>{"DwmSetWindowAttribute", "DwmSetWindowAttribute",
                                               "GetWindowLongW", "SetWindowLongW",
                                               "SetWindowCompositionAttribute",
                                               "DwmExtendFrameIntoClientArea"}));
    EXPECT_EQ(fake.ex_style[kWindow], 0x8 | kWsExLayered);

    ASSERT_EQ(fake.composition_data.size(), 1u);
    EXPECT_EQ(fake.composition_data[0].Attribute, 19);
    EXPECT_EQ(fake.composition_data[0].SizeOfData, 16u);
    // The fake copies a policy only when the announced size equals the size of its record, so one
    // entry here confirms the 16 bytes above.
    ASSERT_EQ(fake.accent_policies.size(), 1u);
    const AccentPolicy& policy = fake.accent_policies[0];
    EXPECT_EQ(policy.AccentState, 4);
    EXPECT_EQ(policy.AccentFlags, 2);
    EXPECT_EQ(policy.GradientColor, 0);
    EXPECT_EQ(policy.AnimationId, 0);

    ASSERT_EQ(fake.margins.size(), 1u);
    const Margins& m = fake.margins[0];
    // Negative margins make the window manager extend the frame over the whole client area.
    EXPECT_EQ(m.cxLeftWidth, -1);
    EXPECT_EQ(m.cxRightWidth, -1);
    EXPECT_EQ(m.cyTopHeight, -1);
    EXPECT_EQ(m.cyBottomHeight, -1);
}

}  // namespace
}  // namespace parlomi::native
