#include "input_region.h"

namespace parlomi {

bool set_input_region(QWidget& /*window*/, const QRect& /*area*/) {
    return false;
}

void sync_window_system() {}

}  // namespace parlomi
