// Reference-counted values: strings, numbers, flags, dates, byte buffers, arrays
// and string-keyed dictionaries, shared by std::shared_ptr.
//
// Ownership: every value lives in a std::shared_ptr. Holders that receive the same
// pointer share the object (identity compare is pointer compare); copy() and
// deepCopy() make new objects. No value stands for "absent": an absent value is a
// null pointer, and a Dictionary never stores a null (set() with null is ignored).
// Thread safety: none inside a value; callers that share one across threads lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hx {

class Object;
class String;
class Number;
class Boolean;
class Date;
class Data;
class Array;
class Dictionary;

using ObjectPtr = std::shared_ptr<Object>;
using StringPtr = std::shared_ptr<String>;
using NumberPtr = std::shared_ptr<Number>;
using BooleanPtr = std::shared_ptr<Boolean>;
using DatePtr = std::shared_ptr<Date>;
using DataPtr = std::shared_ptr<Data>;
using ArrayPtr = std::shared_ptr<Array>;
using DictionaryPtr = std::shared_ptr<Dictionary>;

enum class Type { String, Number, Boolean, Date, Data, Array, Dictionary };

class Object {
public:
    virtual ~Object() = default;
    virtual Type type() const = 0;
    // A new object of the same kind; containers share their elements.
    virtual ObjectPtr copy() const = 0;
    // A new object of the same kind; containers copy their elements recursively.
    virtual ObjectPtr deepCopy() const { return copy(); }
    // Value equality (deep for containers); identity is pointer comparison.
    virtual bool equals(const Object &other) const = 0;
    // Short human-readable text (strings as they are, numbers in decimal, ...).
    virtual std::string description() const = 0;
};

// Text in UTF-8 (or raw 8-bit bytes, one per character, where its maker says so).
// Mutable: the mutators change the object in place, as a mutable string would.
class String final : public Object {
public:
    explicit String(std::string text = {}) : text_(std::move(text)) {}
    static StringPtr make(std::string text = {}) { return std::make_shared<String>(std::move(text)); }

    Type type() const override { return Type::String; }
    ObjectPtr copy() const override { return make(text_); }
    bool equals(const Object &other) const override;
    std::string description() const override { return text_; }

    const std::string &str() const { return text_; }
    std::string &mutableStr() { return text_; }
    size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    void set(std::string text) { text_ = std::move(text); }
    void append(std::string_view text) { text_.append(text); }

private:
    std::string text_;
};

// An integer (kept as a 64-bit integer) or a floating-point number.
class Number final : public Object {
public:
    explicit Number(int64_t v) : value_(v) {}
    explicit Number(int v) : value_(int64_t{v}) {}
    explicit Number(double v) : value_(v) {}
    static NumberPtr make(int64_t v) { return std::make_shared<Number>(v); }
    static NumberPtr makeDouble(double v) { return std::make_shared<Number>(v); }

    Type type() const override { return Type::Number; }
    ObjectPtr copy() const override { return std::make_shared<Number>(*this); }
    bool equals(const Object &other) const override;
    std::string description() const override;

    bool isInteger() const { return std::holds_alternative<int64_t>(value_); }
    int64_t intValue() const;
    double doubleValue() const;

private:
    std::variant<int64_t, double> value_;
};

class Boolean final : public Object {
public:
    explicit Boolean(bool v) : value_(v) {}
    static BooleanPtr make(bool v) { return std::make_shared<Boolean>(v); }
    Type type() const override { return Type::Boolean; }
    ObjectPtr copy() const override { return make(value_); }
    bool equals(const Object &other) const override;
    std::string description() const override { return value_ ? "true" : "false"; }
    bool value() const { return value_; }

private:
    bool value_;
};

// A point in wall-clock time, in seconds since the Unix epoch.
class Date final : public Object {
public:
    explicit Date(double secondsSinceEpoch) : seconds_(secondsSinceEpoch) {}
    static DatePtr make(double secondsSinceEpoch) { return std::make_shared<Date>(secondsSinceEpoch); }
    static DatePtr now();
    Type type() const override { return Type::Date; }
    ObjectPtr copy() const override { return make(seconds_); }
    bool equals(const Object &other) const override;
    // The standard date text: "YYYY-MM-DD hh:mm:ss +zzzz" in local time.
    std::string description() const override;
    double secondsSinceEpoch() const { return seconds_; }

private:
    double seconds_;
};

// A byte buffer.
class Data final : public Object {
public:
    Data() = default;
    explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Data(const void *bytes, size_t length);
    static DataPtr make(std::vector<uint8_t> bytes = {}) { return std::make_shared<Data>(std::move(bytes)); }
    static DataPtr make(const void *bytes, size_t length) { return std::make_shared<Data>(bytes, length); }
    Type type() const override { return Type::Data; }
    ObjectPtr copy() const override { return make(bytes_); }
    bool equals(const Object &other) const override;
    // Hexadecimal rendering: "<4f4b0d0a>", a blank after every four bytes.
    std::string description() const override;

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::vector<uint8_t> &mutableBytes() { return bytes_; }
    size_t length() const { return bytes_.size(); }
    void assign(const void *bytes, size_t length);

private:
    std::vector<uint8_t> bytes_;
};

class Array final : public Object {
public:
    Array() = default;
    explicit Array(std::vector<ObjectPtr> items) : items_(std::move(items)) {}
    static ArrayPtr make(std::vector<ObjectPtr> items = {}) { return std::make_shared<Array>(std::move(items)); }
    Type type() const override { return Type::Array; }
    ObjectPtr copy() const override { return make(items_); }
    ObjectPtr deepCopy() const override;
    bool equals(const Object &other) const override;
    std::string description() const override;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const ObjectPtr &at(size_t i) const { return items_.at(i); }
    // Null items are ignored: an array holds no absent value.
    void append(ObjectPtr item);
    const std::vector<ObjectPtr> &items() const { return items_; }
    std::vector<ObjectPtr>::const_iterator begin() const { return items_.begin(); }
    std::vector<ObjectPtr>::const_iterator end() const { return items_.end(); }

private:
    std::vector<ObjectPtr> items_;
};

// String keys in sorted order, so that printing and JSON are deterministic.
class Dictionary final : public Object {
public:
    using Map = std::map<std::string, ObjectPtr, std::less<>>;
    Dictionary() = default;
    static DictionaryPtr make() { return std::make_shared<Dictionary>(); }
    Type type() const override { return Type::Dictionary; }
    ObjectPtr copy() const override;  // shallow: values shared
    ObjectPtr deepCopy() const override;
    bool equals(const Object &other) const override;
    std::string description() const override;

    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }
    // The stored object itself, or null.
    ObjectPtr get(std::string_view key) const;
    template <class T> std::shared_ptr<T> getAs(std::string_view key) const {
        return std::dynamic_pointer_cast<T>(get(key));
    }
    // The text of a String entry, or nullopt.
    std::optional<std::string> getString(std::string_view key) const;
    // Null values are ignored, so an earlier value under the key stays.
    void set(std::string key, ObjectPtr value);
    void remove(std::string_view key);
    void clear() { map_.clear(); }
    const Map &entries() const { return map_; }
    std::vector<std::string> keys() const;

private:
    Map map_;
};

// Checked down-casts: null when the object is null or of another kind.
template <class T> std::shared_ptr<T> as(const ObjectPtr &o) { return std::dynamic_pointer_cast<T>(o); }

bool equal(const ObjectPtr &a, const ObjectPtr &b);  // value equality, nulls equal only to nulls

// JSON conversion. Integers stay integers, floats stay floats; JSON null (at any
// depth) is an absent value: fromJson gives null for it and dictionaries/arrays
// leave it out. Data goes out as its hexadecimal description, Date as its text.
// fromJson throws std::runtime_error for a document nested deeper than 512 levels.
ObjectPtr fromJson(const nlohmann::json &j);
nlohmann::json toJson(const ObjectPtr &o);
std::string toJsonText(const ObjectPtr &o, int indent = -1);
// Parses JSON text; throws std::runtime_error with a one-line message on a syntax error.
ObjectPtr fromJsonText(std::string_view text);

}  // namespace hx
