/*
 * Stores, compares and prints the dynamically typed values that travel over channels. A map is a
 * flat vector of entries whose keys stay unique because additions go through one insert routine
 * that looks the key up first. Typed reads test which alternative the variant holds and hand back
 * a fallback on a mismatch instead of throwing; reads that return references fall back to shared
 * static empties. Printing and equality recurse through nested lists and maps.
 */
#include "value.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace toolkit {

namespace {

const Value &nullValue() {
    // A function-local static gives callers a reference that outlives the lookup, so a miss never
    // returns a dangling temporary.
    static const Value kNull;
    return kNull;
}

QString describeDouble(double d) {
    // NaN and infinities must leave early: to_chars would write "nan" or "inf", which contain
    // neither '.' nor 'e' and would pick up ".0" below.
    if (std::isnan(d)) return QStringLiteral("NaN");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // It adds no terminator, hence the explicit length on the next line. 100000.0 becomes "1e+05",
    // which the 'e' test below leaves alone.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    // A float always shows that it is one, so 3.0 never reads like the integer 3.
    if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
    return text;
}

}  // namespace

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
    // A repeated key keeps its first position but takes the last value: {a: 1, b: 2, a: 3} ends up
    // as {a: 3, b: 2}.
    for (const auto &entry : entries) insert(entry.first, entry.second);
}

bool ValueMap::contains(const QString &key) const {
    return find(key) != nullptr;
}

const Value *ValueMap::find(const QString &key) const {
    for (const auto &entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// The pointer leads into the vector, so a later insert of a new key or a remove can invalidate it.
Value *ValueMap::find(const QString &key) {
    for (auto &entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// An absent key and a key holding null look the same here; use contains() or find() to tell them
// apart.
const Value &ValueMap::value(const QString &key) const {
    const Value *found = find(key);
    return found ? *found : nullValue();
}

void ValueMap::insert(const QString &key, Value value) {
    if (Value *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(key, std::move(value));
}

bool ValueMap::remove(const QString &key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry &entry) { return entry.first == key; });
    if (it == entries_.end()) return false;
    // erase shifts the later entries down, which preserves their insertion order.
    entries_.erase(it);
    return true;
}

std::vector<ValueMap::Entry>::const_iterator ValueMap::begin() const {
    return entries_.begin();
}
std::vector<ValueMap::Entry>::const_iterator ValueMap::end() const {
    return entries_.end();
}

// Map equality ignores entry order, as the protocol says order carries no meaning
// for equality of content.
bool ValueMap::operator==(const ValueMap &other) const {
    // With equal sizes and unique keys on both sides, finding each of our keys in the other map is
    // enough; no reverse pass is needed.
    if (entries_.size() != other.entries_.size()) return false;
    for (const auto &entry : entries_) {
        const Value *theirs = other.find(entry.first);
        if (!theirs || !(*theirs == entry.second)) return false;
    }
    return true;
}

bool Value::toBool(bool fallback) const {
    if (const bool *b = std::get_if<bool>(&data_)) return *b;
    return fallback;
}

// Doubles are not truncated: a value holding 3.0 yields the fallback.
std::int64_t Value::toInt(std::int64_t fallback) const {
    if (const std::int64_t *i = std::get_if<std::int64_t>(&data_)) return *i;
    return fallback;
}

double Value::toDouble(double fallback) const {
    if (const double *d = std::get_if<double>(&data_)) return *d;
    // Integers beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.
    if (const std::int64_t *i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
    return fallback;
}

QString Value::toString(const QString &fallback) const {
    if (const QString *s = std::get_if<QString>(&data_)) return *s;
    return fallback;
}

QByteArray Value::toBytes() const {
    if (const QByteArray *b = std::get_if<QByteArray>(&data_)) return *b;
    return {};
}

const ValueList &Value::toList() const {
    static const ValueList kEmpty;
    if (const ValueList *l = std::get_if<ValueList>(&data_)) return *l;
    return kEmpty;
}

const ValueMap &Value::toMap() const {
    static const ValueMap kEmpty;
    if (const ValueMap *m = std::get_if<ValueMap>(&data_)) return *m;
    return kEmpty;
}

// Lookups can be chained without checks, since indexing the null value from a miss gives null
// again.
const Value &Value::operator[](const QString &key) const {
    if (const ValueMap *m = std::get_if<ValueMap>(&data_)) return m->value(key);
    return nullValue();
}

QString Value::describe() const {
    switch (type()) {
        case Type::Null:
            return QStringLiteral("null");
        case Type::Bool:
            return toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case Type::Int:
            return QString::number(toInt());
        case Type::Double:
            return describeDouble(std::get<double>(data_));
        case Type::String:
            // Text is printed without quotes or escapes, so a list holding the one string "a, b"
            // prints like a list of two strings.
            return std::get<QString>(data_);
        case Type::Bytes: {
            QStringList parts;
            for (const char byte : std::get<QByteArray>(data_)) {
                // The cast keeps bytes in 0 to 255; where char is signed, 0xFF would otherwise
                // print as -1.
                parts << QString::number(static_cast<unsigned char>(byte));
            }
            return u'[' + parts.join(QStringLiteral(", ")) + u']';
        }
        case Type::List: {
            QStringList parts;
            for (const Value &item : toList()) parts << item.describe();
            return u'[' + parts.join(QStringLiteral(", ")) + u']';
        }
        case Type::Map: {
            QStringList parts;
            // Entries print in insertion order, so two maps that compare equal can still give
            // different text.
            for (const auto &[key, item] : toMap())
                parts << key + QStringLiteral(": ") + item.describe();
            return u'{' + parts.join(QStringLiteral(", ")) + u'}';
        }
    }
    return {};
}

bool Value::operator==(const Value &other) const {
    // Types must match first, so integer 3 and double 3.0 are unequal; this also makes both
    // std::get<double> calls below valid.
    if (type() != other.type()) return false;
    if (type() == Type::Double) {
        const double a = std::get<double>(data_);
        const double b = std::get<double>(other.data_);
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    // Lists and maps compare their elements through this same operator, so the bitwise rule for
    // doubles holds at every depth.
    return data_ == other.data_;
}

QString Value::typeName(Type type) {
    switch (type) {
        case Type::Null:
            return QStringLiteral("null");
        case Type::Bool:
            return QStringLiteral("bool");
        case Type::Int:
            return QStringLiteral("int");
        case Type::Double:
            return QStringLiteral("double");
        case Type::String:
            return QStringLiteral("string");
        case Type::Bytes:
            return QStringLiteral("bytes");
        case Type::List:
            return QStringLiteral("list");
        case Type::Map:
            return QStringLiteral("map");
    }
    return {};
}

}  // namespace toolkit
