/*
 * Sets the dark or light frame first and then asks for the system backdrop; a nonzero result from
 * that second call leads to the legacy acrylic path.
 */
#include "backdrop.h"

namespace parlomi::native {

void apply_backdrop(const WindowApi& api, Handle hwnd, bool dark) {
    const std::int32_t dark_mode = dark ? 1 : 0;
    api.dwm_set_window_attribute(hwnd, kDwmwaUseImmersiveDarkMode, &dark_mode, sizeof(dark_mode));
    const std::int32_t backdrop = kDwmsbtTransientBackdrop;
    const HResult result =
        api.dwm_set_window_attribute(hwnd, kDwmwaSystemBackdropType, &backdrop, sizeof(backdrop));
    if (result != 0) {
        apply_legacy_acrylic(api, hwnd);
    }
}

void apply_legacy_acrylic(const WindowApi& api, Handle hwnd) {
    const Long style = api.get_window_long(hwnd, kGwlExStyle);
    api.set_window_long(hwnd, kGwlExStyle, style | kWsExLayered);

    AccentPolicy policy{};
    policy.AccentState = kAccentEnableAcrylicBlurBehind;
    policy.AccentFlags = kAccentFlagsDrawAllBorders;
    policy.GradientColor = 0;

    // `data` only points at `policy`, so `policy` has to stay alive until the call below returns.
    WindowCompositionAttribData data{};
    data.Attribute = kWcaAccentPolicy;
    data.Data = &policy;
    data.SizeOfData = sizeof(policy);
    api.set_window_composition_attribute(hwnd, &data);

    // Negative margins are the DWM's way of asking for the whole window instead of a border width
    // in pixels.
    const Margins margins{-1, -1, -1, -1};
    api.dwm_extend_frame_into_client_area(hwnd, &margins);
}

}  // namespace parlomi::native
