/*
 * Shows an error in a Tk message box, or on standard error when Tk cannot start. Each call has its
 * own interpreter, deleted at the end.
 */
#include <tcl.h>
#include <tk.h>

#include <iostream>

#include "setup_window.h"
#include "tk_start.h"

namespace parlomi::launcher {

void show_message_box(const std::string& title, const std::string& message) {
    std::string error;
    Tcl_Interp* interp = start_tk(error);
    if (interp != nullptr) {
        // Hides the empty main window behind the box.
        Tcl_Eval(interp, "wm withdraw .");
        // Passed as separate words, the title and message are not parsed as Tcl script, whatever
        // brackets or spaces they hold.
        Tcl_Obj* words[] = {Tcl_NewStringObj("tk_messageBox", -1), Tcl_NewStringObj("-icon", -1),
                            Tcl_NewStringObj("error", -1),         Tcl_NewStringObj("-title", -1),
                            Tcl_NewStringObj(title.c_str(), -1),   Tcl_NewStringObj("-message", -1),
                            Tcl_NewStringObj(message.c_str(), -1)};
        // New objects have no references; holding one keeps them alive through the evaluation.
        for (Tcl_Obj* o : words) {
            Tcl_IncrRefCount(o);
        }
        Tcl_EvalObjv(interp, 7, words, TCL_EVAL_GLOBAL);
        for (Tcl_Obj* o : words) {
            Tcl_DecrRefCount(o);
        }
        Tcl_DeleteInterp(interp);
    } else {
        std::cerr << title << ": " << message << std::endl;
    }
}

}  // namespace parlomi::launcher
