#pragma once
// Installing the manifest's packages into the runtime's library folder, and checking that they
// are there and load.
#include <filesystem>
#include <ostream>
#include <string>

namespace parlomi {

// The package index: $PARLOMI_PACKAGE_INDEX_URL, else the built-in address.
std::string package_index_url();

// Fetches every package whose file is missing or differs from its digest from
// `<index_url>/<file>`, checks its digest and puts it in `lib_folder`. Writes one line per step
// to `out`. Returns 0 when every package is installed, 1 otherwise (after an "ERROR: " line).
int install_packages(const std::filesystem::path& manifest, const std::string& index_url,
                     const std::filesystem::path& lib_folder, std::ostream& out);

// True when every package of the manifest is in `lib_folder` with its digest and loads as a
// shared library; otherwise false with the reason in `why`.
bool packages_load(const std::filesystem::path& manifest, const std::filesystem::path& lib_folder,
                   std::string& why);

}  // namespace parlomi
