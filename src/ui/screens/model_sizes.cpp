/*
 * Turns a model size's megabyte count into display text; an unknown size gives an empty string,
 * and the picker then shows the label alone.
 */
#include "model_sizes.h"

#include "model_names.h"

namespace parlomi {

QString whisper_download_size(const QString& size) {
    // From the one table of the sizes the hub publishes.
    const std::optional<int> megabytes = whisper_download_megabytes(size.toStdString());
    if (!megabytes) {
        return {};
    }
    // 1500 gives "about 1.5 GB", while 999 stays "about 999 MB".
    if (*megabytes >= 1000) {
        return QStringLiteral("about %1 GB").arg(*megabytes / 1000.0, 0, 'f', 1);
    }
    return QStringLiteral("about %1 MB").arg(*megabytes);
}

QString whisper_choice_text(const QString& size, const QString& label) {
    const QString download = whisper_download_size(size);
    return download.isEmpty() ? label : QStringLiteral("%1 \u00b7 %2").arg(label, download);
}

}  // namespace parlomi
