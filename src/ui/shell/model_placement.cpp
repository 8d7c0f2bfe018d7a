/*
 * Copies a picked model folder into the models folder under its standard name, and renames a
 * damaged one out of the way. Both operations check the size text before they build a path from
 * it, judge the folder with model_folder_problem(), and pick an unused name for whatever they move
 * aside. Placing works on a staging copy that is renamed at the end.
 */
#include "model_placement.h"

#include "logging.h"
#include "model_health.h"
#include "model_names.h"

#include <random>
#include <system_error>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

// A free name beside `folder`: folder + suffix, then folder + suffix + "-2", ...
fs::path free_name_beside(const fs::path& folder, const std::string& suffix) {
    std::error_code ec;
    fs::path candidate = folder;
    candidate += suffix;
    // symlink_status() looks at the link itself, so a dangling link also counts as a taken name.
    // With ".previous" and ".previous-2" present the result ends in ".previous-3".
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
        candidate = folder;
        candidate += suffix + "-" + std::to_string(n);
    }
    return candidate;
}

// An empty size makes each helper return its bare prefix. What follows the prefix counts only when
// whisper_repo_id() knows it, so a folder that merely starts alike gives an empty result.
std::string size_in_name(const std::string& name) {
    for (const std::string& prefix : {local_model_folder_name(""), hub_cache_folder_name("")}) {
        if (name.rfind(prefix, 0) == 0) {
            const std::string size = name.substr(prefix.size());
            if (whisper_repo_id(size)) {
                return size;
            }
        }
    }
    return {};
}

}  // namespace

std::string size_of_model_folder(const fs::path& folder, const std::string& fallback) {
    fs::path at = folder;
    if (at.filename().empty()) {
        at = at.parent_path();  // "…/faster-whisper-base/"
    }
    // The folder itself, or a snapshot three levels below the hub cache folder.
    for (int up = 0; up < 3 && !at.empty(); ++up, at = at.parent_path()) {
        // For ".../models--Systran--faster-whisper-base/snapshots/<revision>" the rounds test the
        // revision, then "snapshots", then the hub folder, which yields "base".
        if (std::string size = size_in_name(at.filename().string()); !size.empty()) {
            return size;
        }
    }
    return fallback;
}

std::string place_model_folder(const fs::path& source, const fs::path& models_folder,
                               const std::string& size) {
    if (!is_valid_model_size(size)) {
        return "'" + size + "' is not a model size";
    }
    if (std::string problem = model_folder_problem(source); !problem.empty()) {
        return "The folder " + source.string() + " holds no usable speech model: " + problem + ".";
    }
    std::error_code ec;
    const fs::path target = models_folder / local_model_folder_name(size);
    // Without this test a folder already in place would be copied and its original renamed to
    // ".previous". A target that does not exist yet compares as not equivalent, and the work goes
    // on.
    if (fs::equivalent(source, target, ec)) {
        return {};  // already in place
    }
    // An error here is not looked at: creating the staging folder below needs the same parent and
    // throws if it is missing.
    fs::create_directories(models_folder, ec);
    std::mt19937_64 random{std::random_device{}()};
    // Staging lies inside the models folder, so the last step is a rename within one folder and
    // not a second copy.
    const fs::path staging =
        models_folder / (".placing-" + size + "-" + std::to_string(random() % 1000000));
    try {
        fs::create_directories(staging);
        // Regular files only, links followed: a hub snapshot's links become plain files.
        for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
            if (entry.is_regular_file()) {
                fs::copy_file(entry.path(), staging / entry.path().filename());
            }
        }
        // The old folder is moved only after the copy is complete, so a copy that fails leaves it
        // untouched.
        if (fs::exists(fs::symlink_status(target))) {
            const fs::path aside = free_name_beside(target, ".previous");
            fs::rename(target, aside);
            log_info("The model folder that was in place is kept as {}", aside.string());
        }
        fs::rename(staging, target);
    } catch (const std::exception& e) {
        // The overload with an error code keeps a failing cleanup from throwing out of the handler
        // and hiding the first error.
        fs::remove_all(staging, ec);
        return "The model could not be copied into " + models_folder.string() + ": " + e.what();
    }
    log_info("Model folder {} placed as {}", source.string(), target.string());
    return {};
}

std::optional<fs::path> set_aside_damaged_model_folder(const fs::path& models_folder,
                                                       const std::string& size) {
    if (!is_valid_model_size(size)) {
        return std::nullopt;
    }
    const fs::path folder = models_folder / local_model_folder_name(size);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return std::nullopt;
    }
    const std::string problem = model_folder_problem(folder);
    if (problem.empty()) {
        return std::nullopt;
    }
    const fs::path aside = free_name_beside(folder, ".damaged");
    fs::rename(folder, aside, ec);
    if (ec) {
        log_error("Cannot move the damaged model folder {} aside: {}", folder.string(),
                  ec.message());
        return std::nullopt;
    }
    log_warning("The damaged model folder {} ({}) is kept as {}; the downloaded copy is used.",
                folder.string(), problem, aside.string());
    return aside;
}

}  // namespace parlomi
