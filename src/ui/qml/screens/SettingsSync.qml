pragma Singleton
import QtQml

// Asks every setting control to read its value from the store again (the settings screen
// emits it when it is shown anew, since other parts of the application also write settings).
QtObject {
    signal reloadRequested()
}
