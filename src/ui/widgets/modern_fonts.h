#pragma once
// The interface font: the first preferred family the system has, else Arial; always 10 pt.

#include <QFont>
#include <QString>
#include <QStringList>

namespace parlomi {

// The preferred families, most preferred first.
QStringList modern_font_families();

// The first preferred family found in `available` by exact, case-sensitive name; "Arial" when
// none is.
QString choose_modern_font_family(const QStringList& available);

// A 10-point font of choose_modern_font_family() over the system font database's families.
QFont load_modern_fonts();

}  // namespace parlomi
