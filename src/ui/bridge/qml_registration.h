#pragma once
// Makes a bridge available to the declarative screens as the singleton `Bridge` of the module
// `Parlomi` 1.0:
//
//   import Parlomi 1.0
//   Text { text: Bridge.statusText }
//
// Call once, before the first screen loads, from the bridge's thread. The bridge stays owned by
// the caller and must outlive every engine that uses it.

namespace parlomi {

class UIBridge;

void register_bridge_for_qml(UIBridge* bridge);

}  // namespace parlomi
