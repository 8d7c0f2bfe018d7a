/*
 * Creates an interpreter and initialises Tcl and then Tk in it, after pointing both at the script
 * folder an earlier call stored in this file's static path.
 */
#include "tk_start.h"

#include "path_text.h"

#include <tcl.h>
#include <tk.h>

#include <system_error>

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

fs::path& script_folder() {
    static fs::path folder;
    return folder;
}

}  // namespace

void use_tcl_scripts_in(const fs::path& folder) {
    script_folder() = folder;
}

Tcl_Interp* start_tk(std::string& error) {
    Tcl_Interp* interp = Tcl_CreateInterp();
    std::error_code ec;
    const fs::path& folder = script_folder();
    if (!folder.empty() && fs::exists(folder / "tcl8.6" / "init.tcl", ec)) {
        // Looked at by Tcl's and Tk's library search before anything else.
        Tcl_SetVar(interp, "tcl_library", path_text(folder / "tcl8.6").c_str(), TCL_GLOBAL_ONLY);
        Tcl_SetVar(interp, "tk_library", path_text(folder / "tk8.6").c_str(), TCL_GLOBAL_ONLY);
    }
    // Tk_Init runs only once Tcl_Init has succeeded.
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        // The result text belongs to the interpreter, so it is copied out before the interpreter
        // is deleted.
        error = Tcl_GetStringResult(interp);
        Tcl_DeleteInterp(interp);
        return nullptr;
    }
    return interp;
}

}  // namespace parlomi::launcher
