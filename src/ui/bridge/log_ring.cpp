/*
 * Keeps log lines in a deque that is trimmed at the front on each append and joined into one text
 * on demand.
 */
#include "log_ring.h"

namespace parlomi {

void LogRing::append(const QString& line) {
    lines_.push_back(line);
    // With a capacity of 0 the new line is dropped again at once.
    while (lines_.size() > capacity_) {
        lines_.pop_front();
    }
}

QString LogRing::joined() const {
    QString text;
    // Measured first so that the text is allocated once; lines of 3 and 4 characters reserve 9 and
    // use 8.
    qsizetype length = 0;
    for (const QString& line : lines_) {
        length += line.size() + 1;
    }
    text.reserve(length);
    bool first = true;
    for (const QString& line : lines_) {
        if (!first) {
            text += QLatin1Char('\n');
        }
        text += line;
        first = false;
    }
    return text;
}

}  // namespace parlomi
