#pragma once
// The generated client code of the layer shell, usable from C++: one of its requests has an
// argument named `namespace`. The headers it includes come first, untouched by the rename.

#include <stddef.h>
#include <stdint.h>
#include <wayland-client.h>

// clang-format off
#define namespace surface_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
// clang-format on
