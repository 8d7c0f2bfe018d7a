#pragma once
// Conditions that the audio system reports together with a block of input.

#include <string>

namespace parlomi::audio {

// Bit flags, with the values of PortAudio's stream callback flags.
enum StreamStatus : unsigned long {
    kInputUnderflow = 0x01,
    kInputOverflow = 0x02,
    kOutputUnderflow = 0x04,
    kOutputOverflow = 0x08,
    kPrimingOutput = 0x10,
};

// The named conditions joined by ", " ("input overflow"); unknown bits as "0x..".
std::string describe_status(unsigned long flags);

}  // namespace parlomi::audio
