// Value types: equality, descriptions, copies and the JSON mapping.
#include "platform/value.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/time.h>

namespace hx {

// Implements the comparing, copying and printing of the value types and their mapping to and from
// JSON. equals() first checks the other object's kind, and containers compare their elements
// through equal(), which also handles nulls. Arrays and dictionaries print themselves by going
// through toJsonText() and toJson(), which in turn use description() for dates and byte buffers.
// In the other direction fromJsonText() parses the text and fromJsonAt() builds the values
// recursively, with a depth limit.
bool String::equals(const Object &other) const {
    auto *o = dynamic_cast<const String *>(&other);
    return o && o->text_ == text_;
}

bool Number::equals(const Object &other) const {
    auto *o = dynamic_cast<const Number *>(&other);
    if (!o) return false;
    // Two integers compare exactly, since doubles cannot tell large neighbours apart. A mixed pair
    // compares as doubles, so the integer 9007199254740993 equals the double 9007199254740992.
    if (isInteger() && o->isInteger()) return intValue() == o->intValue();
    return doubleValue() == o->doubleValue();
}

int64_t Number::intValue() const {
    if (auto *i = std::get_if<int64_t>(&value_)) return *i;
    double d = std::get<double>(value_);
    // Casting NaN or an out-of-range double to int64_t is undefined, so those cases are settled
    // first. The limits sit a little inside the real range of about 9.223e18, so values from
    // 9.2e18 up already saturate. The rest truncate toward zero: -2.7 gives -2.
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
}

double Number::doubleValue() const {
    if (auto *i = std::get_if<int64_t>(&value_)) return static_cast<double>(*i);
    return std::get<double>(value_);
}

std::string Number::description() const {
    if (isInteger()) return std::to_string(intValue());
    char buf[64];
    // Seventeen significant digits always read back to the same double, so this is the fallback
    // when no shorter text does. For 0.1 it holds "0.10000000000000001", but the loop already
    // returns "0.1" at precision 1. NaN never compares equal and so ends here too.
    std::snprintf(buf, sizeof buf, "%.17g", doubleValue());
    // Prefer the shortest text that reads back to the same double.
    for (int prec = 1; prec < 17; ++prec) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*g", prec, doubleValue());
        if (std::strtod(shorter, nullptr) == doubleValue()) return shorter;
    }
    return buf;
}

bool Boolean::equals(const Object &other) const {
    auto *o = dynamic_cast<const Boolean *>(&other);
    return o && o->value_ == value_;
}

DatePtr Date::now() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return make(static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6);
}

bool Date::equals(const Object &other) const {
    auto *o = dynamic_cast<const Date *>(&other);
    return o && o->seconds_ == seconds_;
}

std::string Date::description() const {
    // floor() keeps times before 1970 in the right second: -0.5 becomes -1, where a plain cast
    // would give 0.
    time_t t = static_cast<time_t>(std::floor(seconds_));
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
    return buf;
}

Data::Data(const void *bytes, size_t length) { assign(bytes, length); }

// Copies the bytes, so the caller keeps its buffer. The source must not lie inside this object's
// own buffer, as vector::assign does not allow that.
void Data::assign(const void *bytes, size_t length) {
    auto *p = static_cast<const uint8_t *>(bytes);
    bytes_.assign(p, p + length);
}

bool Data::equals(const Object &other) const {
    auto *o = dynamic_cast<const Data *>(&other);
    return o && o->bytes_ == bytes_;
}

std::string Data::description() const {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    // Room for the brackets, two digits per byte and the blanks: 5 bytes need 2 + 10 + 1 = 13
    // characters.
    out.reserve(2 + bytes_.size() * 2 + bytes_.size() / 4);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i && i % 4 == 0) out += ' ';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0xf];
    }
    out += '>';
    return out;
}

ObjectPtr Array::deepCopy() const {
    auto out = make();
    for (auto &item : items_) out->append(item->deepCopy());
    return out;
}

bool Array::equals(const Object &other) const {
    auto *o = dynamic_cast<const Array *>(&other);
    if (!o || o->items_.size() != items_.size()) return false;
    for (size_t i = 0; i < items_.size(); ++i)
        if (!equal(items_[i], o->items_[i])) return false;
    return true;
}

// toJsonText() takes a shared pointer, which a const method cannot make from itself, so a
// temporary array sharing the same elements stands in.
std::string Array::description() const { return toJsonText(std::make_shared<Array>(items_)); }

void Array::append(ObjectPtr item) {
    if (item) items_.push_back(std::move(item));
}

ObjectPtr Dictionary::copy() const {
    auto out = make();
    out->map_ = map_;
    return out;
}

ObjectPtr Dictionary::deepCopy() const {
    auto out = make();
    for (auto &[k, v] : map_) out->map_.emplace(k, v->deepCopy());
    return out;
}

bool Dictionary::equals(const Object &other) const {
    auto *o = dynamic_cast<const Dictionary *>(&other);
    // With equal sizes, finding every key of this map in the other is enough; no check the other
    // way round is needed.
    if (!o || o->map_.size() != map_.size()) return false;
    for (auto &[k, v] : map_) {
        auto it = o->map_.find(k);
        if (it == o->map_.end() || !equal(v, it->second)) return false;
    }
    return true;
}

std::string Dictionary::description() const {
    auto self = std::make_shared<Dictionary>();
    self->map_ = map_;
    return toJsonText(self);
}

ObjectPtr Dictionary::get(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
}

std::optional<std::string> Dictionary::getString(std::string_view key) const {
    // Only a String entry counts: a Number under the key gives nullopt, not its digits.
    if (auto s = getAs<String>(key)) return s->str();
    return std::nullopt;
}

void Dictionary::set(std::string key, ObjectPtr value) {
    if (!value) return;
    map_.insert_or_assign(std::move(key), std::move(value));
}

void Dictionary::remove(std::string_view key) {
    // The map's transparent comparison lets find() take a string_view without building a string;
    // erasing by iterator then avoids a second lookup.
    auto it = map_.find(key);
    if (it != map_.end()) map_.erase(it);
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(map_.size());
    for (auto &kv : map_) out.push_back(kv.first);
    return out;
}

bool equal(const ObjectPtr &a, const ObjectPtr &b) {
    if (!a || !b) return !a && !b;
    // The pointer check saves a deep comparison of a shared object. It also makes a Number holding
    // NaN equal to itself here, though its equals() says otherwise.
    return a == b || a->equals(*b);
}

// Deeper documents are refused rather than recursed into: the recursion would
// overflow the stack on a hostile file.
static constexpr int kMaxJsonDepth = 512;

static ObjectPtr fromJsonAt(const nlohmann::json &j, int depth) {
    using nlohmann::json;
    // The root is at depth 0, so a value at depth 512 is still converted and one at 513 throws.
    if (depth > kMaxJsonDepth)
        throw std::runtime_error("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    switch (j.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        // The container cases pass this null to append() or set(), which drop it: [1,null,2]
        // becomes an array of two, so later items move up.
        return nullptr;
    case json::value_t::boolean:
        return Boolean::make(j.get<bool>());
    case json::value_t::number_integer:
        return Number::make(j.get<int64_t>());
    case json::value_t::number_unsigned: {
        auto u = j.get<uint64_t>();
        // An unsigned value above INT64_MAX would turn negative as int64_t, so it becomes a double
        // and may lose its low digits.
        if (u > static_cast<uint64_t>(INT64_MAX)) return Number::makeDouble(static_cast<double>(u));
        return Number::make(static_cast<int64_t>(u));
    }
    case json::value_t::number_float:
        return Number::makeDouble(j.get<double>());
    case json::value_t::string:
        return String::make(j.get<std::string>());
    case json::value_t::binary: {
        auto &b = j.get_binary();
        return Data::make(std::vector<uint8_t>(b.begin(), b.end()));
    }
    case json::value_t::array: {
        auto out = Array::make();
        for (auto &e : j) out->append(fromJsonAt(e, depth + 1));
        return out;
    }
    case json::value_t::object: {
        auto out = Dictionary::make();
        for (auto it = j.begin(); it != j.end(); ++it) out->set(it.key(), fromJsonAt(it.value(), depth + 1));
        return out;
    }
    }
    return nullptr;
}

ObjectPtr fromJson(const nlohmann::json &j) { return fromJsonAt(j, 0); }

nlohmann::json toJson(const ObjectPtr &o) {
    using nlohmann::json;
    if (!o) return nullptr;
    switch (o->type()) {
    case Type::String:
        return static_cast<const String &>(*o).str();
    case Type::Number: {
        auto &n = static_cast<const Number &>(*o);
        // Kept apart from the double case so that 1 is written as 1 and not as 1.0.
        if (n.isInteger()) return n.intValue();
        return n.doubleValue();
    }
    case Type::Boolean:
        return static_cast<const Boolean &>(*o).value();
    case Type::Date:
    // One way only: read back, these texts become String objects, not Date or Data.
    case Type::Data:
        return o->description();
    case Type::Array: {
        json out = json::array();
        for (auto &e : static_cast<const Array &>(*o)) out.push_back(toJson(e));
        return out;
    }
    case Type::Dictionary: {
        json out = json::object();
        for (auto &[k, v] : static_cast<const Dictionary &>(*o).entries()) out[k] = toJson(v);
        return out;
    }
    }
    return nullptr;
}

std::string toJsonText(const ObjectPtr &o, int indent) {
    // Replace, not throw, on bytes that are not UTF-8: raw modem text may hold them.
    return toJson(o).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

ObjectPtr fromJsonText(std::string_view text) {
    try {
        return fromJson(nlohmann::json::parse(text.begin(), text.end()));
    } catch (const nlohmann::json::parse_error &e) {
        // nlohmann's parse_error does not derive from std::runtime_error, so it is translated to
        // keep the header's promise. The depth error from fromJsonAt() already has that type and
        // passes through.
        throw std::runtime_error(e.what());
    }
}

}  // namespace hx
