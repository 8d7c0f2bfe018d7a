#include "model_sizes.h"

#include <QHash>

namespace parlomi {

QString whisper_download_size(const QString& size) {
    // The converted models' files (model.bin in float16 and the tokenizer) as the hub serves them.
    static const QHash<QString, QString> sizes = {
        {QStringLiteral("tiny"), QStringLiteral("about 75 MB")},
        {QStringLiteral("base"), QStringLiteral("about 145 MB")},
        {QStringLiteral("small"), QStringLiteral("about 484 MB")},
        {QStringLiteral("medium"), QStringLiteral("about 1.5 GB")},
        {QStringLiteral("large-v3"), QStringLiteral("about 3.1 GB")},
    };
    return sizes.value(size);
}

QString whisper_choice_text(const QString& size, const QString& label) {
    const QString download = whisper_download_size(size);
    return download.isEmpty() ? label : QStringLiteral("%1 \u00b7 %2").arg(label, download);
}

}  // namespace parlomi
