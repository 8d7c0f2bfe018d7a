#pragma once
// The most recent log lines for the log view, oldest first, at most `capacity` of them.

#include <QString>

#include <cstddef>
#include <deque>

namespace parlomi {

class LogRing {
  public:
    explicit LogRing(std::size_t capacity) : capacity_(capacity) {}

    // Appends `line`, dropping the oldest line when the ring would exceed its capacity.
    void append(const QString& line);

    // The lines joined by "\n", without a line break after the last one.
    QString joined() const;

    std::size_t size() const { return lines_.size(); }

  private:
    std::size_t capacity_;
    std::deque<QString> lines_;
};

}  // namespace parlomi
