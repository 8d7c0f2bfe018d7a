#pragma once
// The dictionary's plain text file: one word or phrase a line, in UTF-8. Reading takes any line
// ending, drops a leading byte order mark, blanks around each line and empty lines; writing puts
// each entry on a line of its own, ended by "\n".

#include <QString>
#include <QStringList>

namespace parlomi {

// Longest file that import reads; a word list is a few kilobytes, far below it.
inline constexpr qint64 kMaxWordListFileBytes = 1024 * 1024;

struct WordListRead {
    QStringList words;
    QString error;  // why the file could not be read; empty when it was
};

WordListRead read_word_list(const QString& path);

// Writes `words`; the reason when it could not, else empty.
QString write_word_list(const QString& path, const QStringList& words);

// `existing` followed by the entries of `added` that are in neither yet (each entry once).
QStringList merged_words(const QStringList& existing, const QStringList& added);

}  // namespace parlomi
