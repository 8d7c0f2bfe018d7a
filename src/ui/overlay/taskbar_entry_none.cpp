#include "taskbar_entry.h"

namespace parlomi {

void keep_off_taskbar(QWidget& /*window*/) {}

}  // namespace parlomi
