#pragma once
// The short sounds that mark the start and the end of a recording (the setting sound_cues),
// made by the program: two soft tones, rising for the start and falling for the stop, each
// faded in and out so that it does not click.

#include <vector>

namespace parlomi::audio {

inline constexpr int kCueSampleRate = 16000;

std::vector<float> start_cue();
std::vector<float> stop_cue();

}  // namespace parlomi::audio
