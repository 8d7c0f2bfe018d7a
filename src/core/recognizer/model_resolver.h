#pragma once
// Turns a model size name ("small", "large-v3") into a local model folder, fetching it when
// allowed. The fetch from the model hub lives with the transcriber; it registers itself here.

#include <filesystem>
#include <functional>
#include <string>

namespace parlomi {

// Returns the folder holding the size's model files; throws std::exception with a text naming
// the cause when the size is unknown or cannot be fetched (or is absent and local_files_only).
using ModelResolver = std::function<std::filesystem::path(
    const std::string& size, const std::filesystem::path& download_root, bool local_files_only)>;

// Replaces the process-wide resolver (an empty function removes it).
void set_model_resolver(ModelResolver resolver);

// Resolves through the registered resolver; without one, fails with a text saying so.
std::filesystem::path resolve_model_size(const std::string& size,
                                         const std::filesystem::path& download_root,
                                         bool local_files_only);

}  // namespace parlomi
