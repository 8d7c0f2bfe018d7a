#pragma once
// One transcript of the history: when, how long, by which model, in which language and task
// (and whether it was corrected), the text, and its buttons: Copy, Paste again, Play (when the
// recording was kept) and Delete. Named "historyEntry_<index>"; the buttons "copy", "paste",
// "play" and "delete".

#include <QFrame>
#include <QVariantMap>

namespace parlomi {

class ScreenScale;
class UIBridge;

class HistoryEntryCard : public QFrame {
    Q_OBJECT

  public:
    HistoryEntryCard(UIBridge* bridge, const QVariantMap& entry, int index,
                     const ScreenScale& scale, QWidget* parent = nullptr);
};

}  // namespace parlomi
