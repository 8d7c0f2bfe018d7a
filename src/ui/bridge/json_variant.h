#pragma once
// Settings values between the settings store (JSON) and the screens (QVariant).

#include "default_settings.h"

#include <QVariant>

#include <optional>

namespace parlomi {

// null -> a null QVariant (null in the screens), booleans, whole numbers as qint64, other
// numbers as double, strings, arrays as QVariantList, objects as QVariantMap.
QVariant json_to_variant(const Json& value);

// The reverse for what the screens send: an invalid or null variant -> null; lists and maps
// recursively; anything else as QJsonValue::fromVariant sees it.
Json variant_to_json(const QVariant& value);

// `value` read as a number the way a user would expect: a number, a boolean (1 or 0), or a
// text that holds just a number (blanks around it allowed). Empty for anything else, and for
// infinities and NaN.
std::optional<double> read_number(const QVariant& value);

// The same for a settings value.
std::optional<double> read_number(const Json& value);

}  // namespace parlomi
