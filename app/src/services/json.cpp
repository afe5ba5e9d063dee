#include "json.h"

#include "app_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaType>

#include <cmath>

using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

// Qt writes only whole documents, so a scalar is written as a one-element
// array and the brackets are cut off; that keeps Qt's escaping of strings and
// its shortest round-trip form of doubles.
QByteArray encodeScalar(const QJsonValue &value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void encodeInto(QByteArray &out, const Value &value) {
    switch (value.type()) {
        case Value::Type::Null:
            out += "null";
            return;
        case Value::Type::Bool:
            out += value.toBool() ? "true" : "false";
            return;
        case Value::Type::Int:
            out += QByteArray::number(static_cast<qlonglong>(value.toInt()));
            return;
        case Value::Type::Double: {
            const double d = value.toDouble();
            // Qt would silently write null here; a caller must learn that its
            // number was not sent.
            if (!std::isfinite(d)) {
                throw AppError(AppError::Kind::Type,
                               QStringLiteral("JSON cannot represent %1").arg(d));
            }
            out += encodeScalar(QJsonValue(d));
            return;
        }
        case Value::Type::String:
            out += encodeScalar(QJsonValue(value.toString()));
            return;
        case Value::Type::Bytes:
            throw AppError(AppError::Kind::Type, QStringLiteral("Bytes cannot be encoded as JSON"));
        case Value::Type::List: {
            out += '[';
            bool first = true;
            for (const Value &item : value.toList()) {
                if (!first) out += ',';
                first = false;
                encodeInto(out, item);
            }
            out += ']';
            return;
        }
        case Value::Type::Map: {
            // Hand-written because QJsonObject sorts its keys, and the backend's
            // request bodies are specified with their members in a fixed order.
            out += '{';
            bool first = true;
            for (const auto &[key, item] : value.toMap()) {
                if (!first) out += ',';
                first = false;
                out += encodeScalar(QJsonValue(key));
                out += ':';
                encodeInto(out, item);
            }
            out += '}';
            return;
        }
    }
}

Value fromJson(const QJsonValue &json) {
    switch (json.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return Value();
        case QJsonValue::Bool:
            return Value(json.toBool());
        case QJsonValue::Double: {
            // Qt's parser keeps integral numbers that fit in 64 bits as integers.
            const QVariant variant = json.toVariant();
            if (variant.typeId() == QMetaType::LongLong) return Value(variant.toLongLong());
            return Value(json.toDouble());
        }
        case QJsonValue::String:
            return Value(json.toString());
        case QJsonValue::Array: {
            ValueList list;
            const QJsonArray array = json.toArray();
            list.reserve(array.size());
            for (const QJsonValue &item : array) list.push_back(fromJson(item));
            return Value(std::move(list));
        }
        case QJsonValue::Object: {
            // QJsonObject has already sorted the members by key (and kept the
            // last of duplicate keys), so decoded maps are in key order.
            ValueMap map;
            const QJsonObject object = json.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                map.insert(it.key(), fromJson(it.value()));
            }
            return Value(std::move(map));
        }
    }
    return Value();
}

}  // namespace

QByteArray Json::encode(const Value &value) {
    QByteArray out;
    encodeInto(out, value);
    return out;
}

Value Json::decode(const QByteArray &text) {
    // Qt parses only arrays and objects at the top level; wrapping the text in
    // brackets admits bare scalars too. Text that is not one JSON value cannot
    // become a one-element array: its own brackets would close early and leave
    // garbage, or it would hold zero or several elements.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError
                                   ? error.errorString()
                                   : QStringLiteral("not a single JSON value");
        throw AppError(AppError::Kind::Format, QStringLiteral("Invalid JSON: %1").arg(reason));
    }
    return fromJson(document.array().first());
}

std::optional<qint64> Json::integer(const Value &value) {
    if (value.isInt()) return value.toInt();
    if (!value.isDouble()) return std::nullopt;
    const double whole = std::trunc(value.toDouble());
    // -2^63 is the smallest qint64 and 2^63 is one past the largest; both are
    // exact doubles. NaN fails both comparisons.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(whole >= -kLimit && whole < kLimit)) return std::nullopt;
    return static_cast<qint64>(whole);
}
