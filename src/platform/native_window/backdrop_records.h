/*
 * Defines the attribute numbers, accent values and plain structs that the backdrop code passes to
 * the system by pointer, and pins their layout with compile-time checks. The system reads these
 * structs as raw memory, so field order, widths and padding are a binary contract. Changing a
 * field must keep every check below true on both pointer sizes.
 */
#pragma once
// The records that the legacy acrylic backdrop hands to the system, with natural alignment:
// 64-bit offsets, the 32-bit ones where they differ noted beside them.

#include <cstddef>
#include <cstdint>

namespace parlomi::native {

inline constexpr std::uint32_t kDwmwaUseImmersiveDarkMode = 20;
inline constexpr std::uint32_t kDwmwaSystemBackdropType = 38;

inline constexpr std::int32_t kDwmsbtAuto = 0;
inline constexpr std::int32_t kDwmsbtNone = 1;
inline constexpr std::int32_t kDwmsbtMainWindow = 2;
inline constexpr std::int32_t kDwmsbtTransientBackdrop = 3;
inline constexpr std::int32_t kDwmsbtTabbedWindow = 4;

inline constexpr std::int32_t kAccentEnableAcrylicBlurBehind = 4;
inline constexpr std::int32_t kAccentFlagsDrawAllBorders = 2;
// Goes into WindowCompositionAttribData::Attribute and tells the system that Data points to an
// AccentPolicy.
inline constexpr std::int32_t kWcaAccentPolicy = 19;

struct AccentPolicy {
    std::int32_t AccentState;
    std::int32_t AccentFlags;
    std::int32_t GradientColor;
    std::int32_t AnimationId;
};

// On 64-bit, 4 bytes of padding follow Attribute so that Data starts on an 8-byte boundary.
struct WindowCompositionAttribData {
    std::int32_t Attribute;
    void* Data;              // 8 (32-bit: 4)
    std::size_t SizeOfData;  // 16 (32-bit: 8): unsigned, pointer-sized
};

// Left and right come before top and bottom, which matters because the struct is filled by
// position.
struct Margins {
    std::int32_t cxLeftWidth;
    std::int32_t cxRightWidth;
    std::int32_t cyTopHeight;
    std::int32_t cyBottomHeight;
};

static_assert(sizeof(AccentPolicy) == 16);
static_assert(offsetof(AccentPolicy, AccentState) == 0);
static_assert(offsetof(AccentPolicy, AccentFlags) == 4);
static_assert(offsetof(AccentPolicy, GradientColor) == 8);
static_assert(offsetof(AccentPolicy, AnimationId) == 12);

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
// With 8-byte pointers the record takes 4 + 4 padding + 8 + 8 = 24 bytes; with 4-byte pointers it
// takes 4 + 4 + 4 = 12 without padding.
inline constexpr bool kPointers64 = sizeof(void*) == 8;
static_assert(sizeof(WindowCompositionAttribData) == (kPointers64 ? 24 : 12));
static_assert(offsetof(WindowCompositionAttribData, Attribute) == 0);
static_assert(offsetof(WindowCompositionAttribData, Data) == (kPointers64 ? 8 : 4));
static_assert(offsetof(WindowCompositionAttribData, SizeOfData) == (kPointers64 ? 16 : 8));
static_assert(sizeof(WindowCompositionAttribData::SizeOfData) == sizeof(void*));

static_assert(sizeof(Margins) == 16);
static_assert(offsetof(Margins, cyBottomHeight) == 12);

}  // namespace parlomi::native
