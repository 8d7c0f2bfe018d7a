#pragma once
// The shared palette of the widget windows. Every value is a valid style-sheet colour; the
// "#rrggbb" ones double as colour names for painting (QColor(Theme::ACCENT_CYAN)).

namespace parlomi {

struct Theme {
    static constexpr const char* BG_DARK = "#0d0d12";
    static constexpr const char* BG_CARD = "#16161e";
    static constexpr const char* BG_GLASS = "rgba(22, 22, 30, 0.7)";

    static constexpr const char* ACCENT_CYAN = "#00f2ff";
    static constexpr const char* ACCENT_PURPLE = "#7000ff";
    static constexpr const char* ACCENT_GREEN = "#00ff88";

    static constexpr const char* TEXT_PRIMARY = "#ffffff";
    static constexpr const char* TEXT_SECONDARY = "#9499b0";
    static constexpr const char* TEXT_MUTED = "#565f89";

    static constexpr const char* BORDER_SUBTLE = "rgba(100, 100, 150, 0.2)";
    static constexpr const char* BORDER_GLOW = "rgba(0, 242, 255, 0.5)";

    // The ring that shows which control has the keyboard focus: unlike every accent, it stands
    // out on the dark cards, on a cyan slider and on a green switch alike.
    static constexpr const char* FOCUS_RING = "#ffc940";

    Theme() = delete;
};

}  // namespace parlomi
