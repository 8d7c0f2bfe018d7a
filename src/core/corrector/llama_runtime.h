#pragma once
// Process-wide set-up of the llama library: one initialisation, the library's console output
// kept off the terminal (its error lines are collected per thread so that a failure can name
// its cause), and the choice of how many layers go to the GPU.

#include <ggml-backend.h>

#include <string>
#include <vector>

namespace parlomi {

// ggml names both the enum and the function that reads it ggml_backend_dev_type.
using ComputeDeviceType = enum ggml_backend_dev_type;

// Initialises the library once (any thread). True when it has at least one compute device,
// i.e. the library can run a model at all.
bool llama_runtime_available();

// Error lines the library logged on this thread since the last call, joined by "; ".
std::string take_llama_errors();

// -1 (every layer on the GPU) when one of the devices is a GPU, else 0.
int gpu_layers_for(const std::vector<ComputeDeviceType>& device_types);

// The types of the compute devices that ggml has registered.
std::vector<ComputeDeviceType> compute_device_types();

}  // namespace parlomi
