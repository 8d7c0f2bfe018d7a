#pragma once
// A Tcl interpreter with Tk, on the script libraries the packaged launcher carries when it has
// them (the system's otherwise): Tcl and Tk are linked into the launcher, but their scripts
// (init.tcl, tk.tcl, the themes) are files.
#include <filesystem>
#include <string>

struct Tcl_Interp;

namespace parlomi::launcher {

// `folder` holds tcl8.6/ and tk8.6/; every later start_tk() uses them. Call before the first.
void use_tcl_scripts_in(const std::filesystem::path& folder);

// A new interpreter with Tcl and Tk started, or nullptr with `error` set (no display, say).
Tcl_Interp* start_tk(std::string& error);

}  // namespace parlomi::launcher
