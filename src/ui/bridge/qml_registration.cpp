/*
 * Registers the caller's existing object with QML, which therefore constructs none itself.
 */
#include "qml_registration.h"

#include "ui_bridge.h"

#include <QtQml/qqml.h>

namespace parlomi {

void register_bridge_for_qml(UIBridge* bridge) {
    qmlRegisterSingletonInstance("Parlomi", 1, 0, "Bridge", bridge);
}

}  // namespace parlomi
