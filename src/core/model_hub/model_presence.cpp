/*
 * Tells from folder entries alone whether a model size is on disk, trying the converted folder
 * before the hub cache.
 */
#include "model_presence.h"

#include "model_names.h"

#include <system_error>

namespace parlomi {

namespace fs = std::filesystem;

bool local_model_folder_complete(const fs::path& folder) {
    std::error_code ec;
    for (const char* name : {"config.json", "model.bin", "vocabulary.json"}) {
        // The error_code overload turns a failed lookup into "not there" instead of an exception.
        if (!fs::exists(folder / name, ec)) {
            return false;
        }
    }
    return true;
}

bool model_present(const fs::path& models_folder, std::string_view size) {
    // Must come before the size is joined into a path.
    if (!is_valid_model_size(size)) {
        return false;
    }
    std::error_code ec;
    const fs::path local = models_folder / local_model_folder_name(size);
    if (fs::is_directory(local, ec) && local_model_folder_complete(local)) {
        return true;
    }
    const fs::path snapshots = models_folder / hub_cache_folder_name(size) / "snapshots";
    if (!fs::is_directory(snapshots, ec)) {
        return false;
    }
    fs::directory_iterator it(snapshots, ec);
    // An iterator equal to the end one means an empty folder.
    return !ec && it != fs::directory_iterator();
}

}  // namespace parlomi
