#pragma once
// How much a Whisper model size downloads and needs, as the screens show it next to its name.

#include <QString>

namespace parlomi {

// "about 484 MB" for the hub's sizes; empty for a size it does not publish.
QString whisper_download_size(const QString& size);

// The model picker's text for a size: its label with the download size ("Small (default) ·
// about 484 MB").
QString whisper_choice_text(const QString& size, const QString& label);

}  // namespace parlomi
