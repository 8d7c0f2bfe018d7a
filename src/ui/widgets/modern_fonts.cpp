/*
 * Chooses the interface font by checking a fixed preference list against the families the font
 * database reports.
 */
#include "modern_fonts.h"

#include <QFontDatabase>

namespace parlomi {

namespace {
constexpr int kFontPointSize = 10;
}

QStringList modern_font_families() {
    return {QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Inter"),
            QStringLiteral("Segoe UI"), QStringLiteral("sans-serif")};
}

QString choose_modern_font_family(const QStringList& available) {
    // The preference list drives the loop, so the order of `available` does not matter: with both
    // Inter and Segoe UI present, Inter wins.
    for (const QString& family : modern_font_families()) {
        if (available.contains(family, Qt::CaseSensitive)) {
            return family;
        }
    }
    return QStringLiteral("Arial");
}

QFont load_modern_fonts() {
    return QFont(choose_modern_font_family(QFontDatabase::families()), kFontPointSize);
}

}  // namespace parlomi
