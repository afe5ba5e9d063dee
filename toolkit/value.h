#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace toolkit {

class Value;

using ValueList = std::vector<Value>;

// A string-keyed map that keeps its entries in insertion order. Channel peers
// log and forward maps "in their iteration order", so order is part of what a
// map carries. The maps that cross channels hold a handful of entries, so a
// flat vector with linear lookup beats any hashed structure here.
class ValueMap {
public:
    using Entry = std::pair<QString, Value>;

    ValueMap() = default;
    ValueMap(std::initializer_list<Entry> entries);

    bool contains(const QString &key) const;
    // The value stored under key, or nullptr.
    const Value *find(const QString &key) const;
    Value *find(const QString &key);
    // The value under key, or a null value when absent.
    const Value &value(const QString &key) const;
    // Replaces the value of an existing key in place, or appends a new entry.
    void insert(const QString &key, Value value);
    bool remove(const QString &key);

    // Defined below Value: clang instantiates the vector's members here, and
    // Value is not complete yet.
    int size() const;
    bool isEmpty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    const std::vector<Entry> &entries() const { return entries_; }

    bool operator==(const ValueMap &other) const;

private:
    std::vector<Entry> entries_;
};

// One value of the channel protocol: null, Boolean, 64-bit integer, 64-bit
// float, UTF-8 string, bytes, list, or string-keyed map. Values are plain data
// and copy deeply.
class Value {
public:
    enum class Type { Null, Bool, Int, Double, String, Bytes, List, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(unsigned int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(long i) : data_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : data_(static_cast<std::int64_t>(i)) {}
    // Unsigned 64-bit values above INT64_MAX wrap, as they would on a peer
    // that only knows signed 64-bit integers.
    Value(unsigned long i) : data_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : data_(static_cast<std::int64_t>(i)) {}
    Value(double d) : data_(d) {}
    Value(float f) : data_(static_cast<double>(f)) {}
    Value(const QString &s) : data_(s) {}
    Value(const char *utf8) : data_(QString::fromUtf8(utf8)) {}
    Value(const QByteArray &bytes) : data_(bytes) {}
    Value(ValueList list) : data_(std::move(list)) {}
    Value(ValueMap map) : data_(std::move(map)) {}

    Type type() const { return static_cast<Type>(data_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }

    // Typed access; each returns the fallback when the value has another type.
    bool toBool(bool fallback = false) const;
    std::int64_t toInt(std::int64_t fallback = 0) const;
    // Integers convert to double.
    double toDouble(double fallback = 0.0) const;
    QString toString(const QString &fallback = {}) const;
    QByteArray toBytes() const;
    const ValueList &toList() const;
    const ValueMap &toMap() const;
    ValueList *listPtr() { return std::get_if<ValueList>(&data_); }
    ValueMap *mapPtr() { return std::get_if<ValueMap>(&data_); }

    // Map member access; a null value when this is not a map or has no such key.
    const Value &operator[](const QString &key) const;
    const Value &operator[](const char *key) const { return (*this)[QString::fromUtf8(key)]; }

    // The value's string form, as a dynamically typed peer would print it:
    // "null", "true", "42", "12.5", "3.0", the text itself, "[1, 2]",
    // "{a: 1}". Used where the channel protocol asks for "the string form".
    QString describe() const;

    // Exact equality; doubles compare by bit pattern so NaN equals itself and
    // 0.0 differs from -0.0, which is what a round-trip check needs.
    bool operator==(const Value &other) const;

    static QString typeName(Type type);

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, QByteArray, ValueList,
                 ValueMap>
        data_;
};

inline int ValueMap::size() const {
    return static_cast<int>(entries_.size());
}
inline bool ValueMap::isEmpty() const {
    return entries_.empty();
}

}  // namespace toolkit
