#pragma once
// Collects what the process writes to standard output while it lives (plain console lines, such
// as the bridge's device listing, which do not go to the log).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace parlomi::test {

class ConsoleCapture {
  public:
    ConsoleCapture() { ::testing::internal::CaptureStdout(); }
    ~ConsoleCapture() { (void)text(); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Every line written so far, without line breaks. Ends the capture.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

  private:
    const std::string& text() {
        if (!done_) {
            text_ = ::testing::internal::GetCapturedStdout();
            done_ = true;
        }
        return text_;
    }

    bool done_ = false;
    std::string text_;
};

}  // namespace parlomi::test
