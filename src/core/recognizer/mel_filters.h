#pragma once
// The Slaney-style mel filterbank that Whisper's front end uses (librosa.filters.mel with
// htk=False and norm="slaney", as OpenAI's mel_filters.npz holds it).

#include <vector>

namespace parlomi {

// n_mels rows of (1 + n_fft / 2) weights, row-major.
std::vector<float> slaney_mel_filters(int n_mels, int sample_rate = 16000, int n_fft = 400);

}  // namespace parlomi
