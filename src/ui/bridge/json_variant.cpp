/*
 * Converts values both ways between Json and QVariant, and reads numbers leniently from either.
 * Containers are converted element by element through recursion. variant_to_json handles the
 * listed types itself, which keeps whole numbers whole, and leaves the others to Qt's JSON
 * conversion, whose result qjson_to_json turns into Json. Both read_number overloads end in finite
 * or parse_number, so they agree on text, infinities and NaN.
 */
#include "json_variant.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <string>

namespace parlomi {
namespace {

// The last step of variant_to_json for types it does not list. QJsonValue knows a single number
// type, so a whole number comes out of here as floating point: 3 becomes 3.0.
Json qjson_to_json(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool();
        case QJsonValue::Double:
            return value.toDouble();
        case QJsonValue::String:
            return value.toString().toStdString();
        case QJsonValue::Array: {
            Json array = Json::array();
            for (const QJsonValue& item : value.toArray()) {
                array.push_back(qjson_to_json(item));
            }
            return array;
        }
        case QJsonValue::Object: {
            Json object = Json::object();
            const QJsonObject source = value.toObject();
            for (auto it = source.begin(); it != source.end(); ++it) {
                object[it.key().toStdString()] = qjson_to_json(it.value());
            }
            return object;
        }
        // Json has no undefined value, so both become null.
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    return nullptr;
}

std::optional<double> finite(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_number(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return finite(value);
}

}  // namespace

QVariant json_to_variant(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            // A variant holding nullptr reaches QML as null; the invalid variant returned at the
            // end would reach it as undefined.
            return QVariant::fromValue(nullptr);
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return QVariant::fromValue(value.get<qint64>());
        // Kept apart from the signed case, because a value above 9223372036854775807 would turn
        // negative as a qint64.
        case Json::value_t::number_unsigned:
            return QVariant::fromValue(value.get<quint64>());
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::string:
            return QString::fromStdString(value.get<std::string>());
        case Json::value_t::array: {
            QVariantList list;
            for (const Json& item : value) {
                list.append(json_to_variant(item));
            }
            return list;
        }
        case Json::value_t::object: {
            QVariantMap map;
            for (auto it = value.begin(); it != value.end(); ++it) {
                map.insert(QString::fromStdString(it.key()), json_to_variant(it.value()));
            }
            return map;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    return {};
}

Json variant_to_json(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return nullptr;
        case QMetaType::Bool:
            return value.toBool();
        // Signed and unsigned types widen to 64 bits separately, so that -1 stays -1 and a large
        // quint64 keeps its value.
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
            return value.toLongLong();
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            return value.toULongLong();
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble();
        case QMetaType::QString:
            return value.toString().toStdString();
        // toList turns a QStringList into a list of string variants, so one loop serves both
        // types.
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            Json array = Json::array();
            for (const QVariant& item : value.toList()) {
                array.push_back(variant_to_json(item));
            }
            return array;
        }
        case QMetaType::QVariantMap:
        // toMap brings a hash into map form first, so both are walked in key order.
        case QMetaType::QVariantHash: {
            Json object = Json::object();
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                object[it.key().toStdString()] = variant_to_json(it.value());
            }
            return object;
        }
        // For instance a QUrl or a QJsonObject held in the variant.
        default:
            break;
    }
    return qjson_to_json(QJsonValue::fromVariant(value));
}

std::optional<double> read_number(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? 1.0 : 0.0;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
        case QMetaType::Double:
        case QMetaType::Float:
            return finite(value.toDouble());
        case QMetaType::QString:
            return parse_number(value.toString());
        default:
            break;
    }
    return std::nullopt;
}

// is_number covers signed, unsigned and floating values; null, arrays and objects fall through to
// an empty result.
std::optional<double> read_number(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        return finite(value.get<double>());
    }
    if (value.is_string()) {
        return parse_number(QString::fromStdString(value.get<std::string>()));
    }
    return std::nullopt;
}

}  // namespace parlomi
