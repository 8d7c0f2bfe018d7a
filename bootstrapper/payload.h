#pragma once
// The packaged launcher carries a zip archive appended to its own executable (app_source/, the
// application tree, and tcltk/, the script library of the Tcl/Tk linked into it), followed by
// a trailer: the archive's length (8 bytes, little-endian) and the
// marker "PLMPAYLD". A launcher without the trailer runs in tree mode.
#include <filesystem>
#include <optional>

#include "zip_extract.h"

namespace parlomi::launcher {

inline constexpr char kPayloadMarker[] = "PLMPAYLD";

// The running launcher's own file.
std::filesystem::path own_executable();

// The payload inside `executable`, or nothing when it carries none.
std::optional<ZipLocation> find_payload(const std::filesystem::path& executable);

// A private temporary folder (mode 0700; on Windows one of the user's temporary folder) that is
// removed with everything in it when this object goes away.
class UnpackFolder {
  public:
    UnpackFolder();
    ~UnpackFolder();
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void remove();

  private:
    std::filesystem::path path_;
};

}  // namespace parlomi::launcher
