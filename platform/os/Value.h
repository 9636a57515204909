#pragma once
// Dynamic values: what a property list holds (null, boolean, integer,
// double, string, data, date, array, dictionary), and references to
// application objects (os::Object). Used where a dictionary really holds
// mixed values (contact information, message attributes, notification user
// info, preferences). Values copy deeply; an object value shares its object.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/os/Date.h"
#include "platform/os/Object.h"

namespace os {

using Data = std::vector<uint8_t>;

class Value;
class Dictionary;
using Array = std::vector<Value>;

namespace detail {
// A heap-held member with value semantics (deep copy).
template <class T>
class Boxed {
  public:
    Boxed();
    explicit Boxed(T v);
    Boxed(const Boxed& o);
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& o);
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed();
    T& get() {
        if (!p_) {
            p_ = std::make_unique<T>();
        }
        return *p_;
    }
    const T& get() const {
        static const T kEmpty{};
        return p_ ? *p_ : kEmpty;
    }

  private:
    std::unique_ptr<T> p_;
};
}  // namespace detail

class Value {
  public:
    enum class Type { Null, Bool, Integer, Double, String, Data, Date, Array, Dictionary, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t{i}) {}
    Value(unsigned i) : v_(int64_t{i}) {}
    Value(long i) : v_(int64_t{i}) {}
    Value(long long i) : v_(int64_t{i}) {}
    Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a);
    Value(Dictionary d);
    // A reference to an object; a null pointer gives the null value.
    template <class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
    Value(std::shared_ptr<T> object) {
        if (object) {
            v_ = std::shared_ptr<Object>(std::move(object));
        }
    }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble() || isBool(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }

    // Strict reads: a value only when it is of that type (a double is also
    // read by getDouble from an integer).
    std::optional<bool> getBool() const;
    std::optional<int64_t> getInteger() const;
    std::optional<double> getDouble() const;
    const std::string* getString() const;
    const Data* getData() const;
    std::optional<Date> getDate() const;
    const Array* getArray() const;
    Array* getArray();
    const Dictionary* getDictionary() const;
    Dictionary* getDictionary();
    // The object, or null when the value holds none.
    std::shared_ptr<Object> getObject() const;
    // The object when it is a T, else null (see os::objectAs).
    template <class T>
    std::shared_ptr<T> getObjectAs() const {
        const auto* o = std::get_if<std::shared_ptr<Object>>(&v_);
        return o ? objectAs<T>(*o) : nullptr;
    }

    // Lenient reads, as the platform converts: numbers and booleans into
    // each other, strings parsed as numbers ("12", "3.5", "YES", "true").
    bool toBool(bool fallback = false) const;
    int64_t toInteger(int64_t fallback = 0) const;
    double toDouble(double fallback = 0.0) const;
    // Strings as they are, numbers in decimal, booleans as "1"/"0", null as "".
    std::string toString() const;

    // Numbers compare by value (1 == 1.0); a boolean equals only a boolean;
    // objects compare by their own equality.
    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

    // JSON text. Dates become seconds since the reference date, data a
    // Base64 string and objects null; fromJSON gives no value for malformed
    // text or text nested deeper than os::kJSONNestingLimit.
    std::string toJSON() const;
    static std::optional<Value> fromJSON(std::string_view text);

    // A short readable form for logs and test failures.
    std::string description() const;

  private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date,
                 detail::Boxed<Array>, detail::Boxed<Dictionary>, std::shared_ptr<Object>>
        v_;
};

// A dictionary of values with string keys, ordered by key.
class Dictionary : public std::map<std::string, Value> {
  public:
    using std::map<std::string, Value>::map;
    Dictionary() = default;

    bool contains(const std::string& key) const { return find(key) != end(); }
    // The value under `key`, or null when absent.
    const Value* get(const std::string& key) const;
    Value valueFor(const std::string& key) const;
    void set(const std::string& key, Value v) { (*this)[key] = std::move(v); }
    bool remove(const std::string& key) { return erase(key) > 0; }

    std::string stringFor(const std::string& key, const std::string& fallback = "") const;
    int64_t integerFor(const std::string& key, int64_t fallback = 0) const;
    double doubleFor(const std::string& key, double fallback = 0.0) const;
    bool boolFor(const std::string& key, bool fallback = false) const;
};

namespace detail {
template <class T>
Boxed<T>::Boxed() : p_(std::make_unique<T>()) {}
template <class T>
Boxed<T>::Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
template <class T>
Boxed<T>::Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
template <class T>
Boxed<T>& Boxed<T>::operator=(const Boxed& o) {
    if (this != &o) {
        p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    }
    return *this;
}
template <class T>
Boxed<T>::~Boxed() = default;
}  // namespace detail

inline Value::Value(Array a) : v_(detail::Boxed<Array>(std::move(a))) {}
inline Value::Value(Dictionary d) : v_(detail::Boxed<Dictionary>(std::move(d))) {}

std::string base64Encode(const Data& data);
std::string base64Encode(std::string_view bytes);
std::optional<Data> base64Decode(std::string_view text);

}  // namespace os
