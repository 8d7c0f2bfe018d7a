#pragma once
// The audio layer reads its real-valued settings with the foundation's reader.

#include "real_reader.h"

namespace parlomi::audio {
using parlomi::format_real;
using parlomi::json_to_real;
using parlomi::setting_as_real;
}  // namespace parlomi::audio
