// Adds entries "entry 1", "entry 2", … to the history file named on the command line, one
// committed write after the other, and prints the number of each entry once it is committed.
// Runs until it is killed.

#include "history_store.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: parlomi_history_writer FILE\n");
        return 2;
    }
    parlomi::HistoryStore store(argv[1]);
    if (!store.open()) {
        return 1;
    }
    // A long text, so that a kill is likely to land in the middle of writing a page.
    const std::string filler(3000, 'x');
    for (long n = 1;; ++n) {
        parlomi::HistoryEntry entry;
        entry.created_ms = QDateTime::currentMSecsSinceEpoch();
        entry.duration_seconds = 1.5;
        entry.text = "entry " + std::to_string(n) + " " + filler;
        entry.model = "small";
        entry.language = "en";
        entry.task = "transcribe";
        if (!store.add(entry)) {
            return 1;
        }
        std::printf("%ld\n", n);
        std::fflush(stdout);
    }
}
