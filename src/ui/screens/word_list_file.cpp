/*
 * Moves the dictionary's words between a list and a text file, and merges imported words into an
 * existing list. Failures come back as translated text for the user, and a failed read carries no
 * words.
 */
#include "word_list_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace parlomi {

WordListRead read_word_list(const QString& path) {
    WordListRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = QObject::tr("Could not open %1: %2").arg(path, file.errorString());
        return read;
    }
    // One byte past the limit is enough to tell: 1048576 bytes pass, 1048577 are refused, and the
    // rest of a huge file is never read.
    const QByteArray bytes = file.read(kMaxWordListFileBytes + 1);
    if (bytes.size() > kMaxWordListFileBytes) {
        read.error = QObject::tr("%1 is larger than %2 KB, too large for a word list.")
                         .arg(QFileInfo(path).fileName())
                         .arg(kMaxWordListFileBytes / 1024);
        return read;
    }
    // Stateless makes a character cut off at the end of the file count as an error instead of
    // being held back for a next call.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) {
        read.error = QObject::tr("%1 is not a UTF-8 text file.").arg(QFileInfo(path).fileName());
        return read;
    }
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString word = line.trimmed();  // also the \r of a \r\n line end
        if (!word.isEmpty()) {
            read.words.append(word);
        }
    }
    return read;
}

QString write_word_list(const QString& path, const QStringList& words) {
    // The words go to a temporary file that replaces the old one only in commit(), which also
    // fails after an earlier failed write, so the writes below need no check.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QObject::tr("Could not write %1: %2").arg(path, file.errorString());
    }
    for (const QString& word : words) {
        file.write(word.toUtf8());
        file.write("\n");
    }
    if (!file.commit()) {
        return QObject::tr("Could not write %1: %2").arg(path, file.errorString());
    }
    return {};
}

QStringList merged_words(const QStringList& existing, const QStringList& added) {
    QStringList merged = existing;
    for (const QString& word : added) {
        // Checked against the growing list, by exact case: "Qt" merged with "qt", "Qt", "qt" gives
        // "Qt", "qt".
        if (!merged.contains(word)) {
            merged.append(word);
        }
    }
    return merged;
}

}  // namespace parlomi
