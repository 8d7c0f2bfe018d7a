#pragma once
// Paths as UTF-8 text and back. On Windows a path is UTF-16 inside and its narrow form is the
// system's code page, which cannot hold every name: messages, Tcl and child command lines take
// UTF-8 instead, on every platform.
#include <filesystem>
#include <string>

namespace parlomi::launcher {

inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path text_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace parlomi::launcher
