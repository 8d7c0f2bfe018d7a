/*
 * Widens 16-bit floats by moving sign, exponent and mantissa into their float32 positions; memcpy
 * then reads the bits as a float without breaking the aliasing rules.
 */
#pragma once
// IEEE half and bfloat16 to float32, exact (no dependency on the engine's tables).

#include <cstdint>
#include <cstring>

namespace parlomi::ct2 {

inline float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Starts at the exponent of 2^-14 and shifts up to the hidden bit: for h = 1, ten
            // shifts take 113 down to 103, which is 2^-24.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ffu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1f) {
        // A zero mantissa stays infinity, and a NaN keeps its payload.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline float bfloat16_to_float(uint16_t b) {
    const uint32_t bits = static_cast<uint32_t>(b) << 16;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace parlomi::ct2
