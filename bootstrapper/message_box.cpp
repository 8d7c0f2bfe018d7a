#include <tcl.h>
#include <tk.h>

#include <iostream>

#include "setup_window.h"

namespace parlomi::launcher {

void show_message_box(const std::string& title, const std::string& message) {
    Tcl_Interp* interp = Tcl_CreateInterp();
    const bool ready = Tcl_Init(interp) == TCL_OK && Tk_Init(interp) == TCL_OK;
    if (ready) {
        Tcl_Eval(interp, "wm withdraw .");
        Tcl_Obj* words[] = {Tcl_NewStringObj("tk_messageBox", -1), Tcl_NewStringObj("-icon", -1),
                            Tcl_NewStringObj("error", -1),         Tcl_NewStringObj("-title", -1),
                            Tcl_NewStringObj(title.c_str(), -1),   Tcl_NewStringObj("-message", -1),
                            Tcl_NewStringObj(message.c_str(), -1)};
        for (Tcl_Obj* o : words) {
            Tcl_IncrRefCount(o);
        }
        Tcl_EvalObjv(interp, 7, words, TCL_EVAL_GLOBAL);
        for (Tcl_Obj* o : words) {
            Tcl_DecrRefCount(o);
        }
    } else {
        std::cerr << title << ": " << message << std::endl;
    }
    Tcl_DeleteInterp(interp);
}

}  // namespace parlomi::launcher
