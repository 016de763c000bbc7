// JSON: one strict reader and one writer for every settings file and command argument.
//
// Reading a record (keys matched exactly, unknown keys skipped, a repeated key refused,
// every message ending " at line L column C"):
//
//     struct Release { std::string tag_name; std::optional<std::string> body; };
//
//     // Found by argument-dependent lookup: declare it in Release's namespace.
//     Result<void> from_json(const json::Raw& raw, Release& out) {
//         return json::Record(raw, "GithubRelease")   // json::Record::object_or_array for
//             .required("tag_name", out.tag_name)     // records that also come as arrays
//             .optional("body", out.body)             // missing or null -> nullopt
//             .done();
//     }
//
//     Result<Release> r = json::read<Release>(text);  // whole text, white space around ok
//
// Built-in readers: bool, std::string, every integer type (range-checked), float/double,
// json::Value (any value), std::optional<T> (null -> nullopt), std::vector<T>, and
// std::vector<std::uint8_t> (array of 0..255, streamed straight into the buffer).
// `json::Raw::parse(text)` validates a text once and hands out views of its values
// (`members()`, `elements()`); a Raw points into the text, which must outlive it.
//
// Writing: `json::write(value, {.pretty = true})` (the settings-file layout), or a
// `json::Writer` for records written field by field:
//
//     json::Writer w({.pretty = true});
//     w.begin_object().field("settings", settings).field("activePresetId", id).end_object();
//     std::string text = std::move(w).take();
//
// Objects keep their members in the order given; opaque values (JSON kept for the
// interface) and MCP answers are written with `.sort_keys = true` (members in ascending
// byte order of their keys). Strings that are not valid UTF-8 are written lossy.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace quorvex::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Type { null, boolean, int64, uint64, double_, string, array, object };

// A parsed or built JSON value. Non-negative integers are held as uint64, negative ones as
// int64; other numbers as double. Object members keep their order.
class Value {
public:
    // Defined after Member: clang needs the complete variant for any constructor body.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
    Value(T n);
    Value(double d);
    Value(float d);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    static Value array();
    static Value object();

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::null; }
    bool is_bool() const { return type() == Type::boolean; }
    bool is_integer() const { return type() == Type::int64 || type() == Type::uint64; }
    bool is_number() const { return is_integer() || type() == Type::double_; }
    bool is_string() const { return type() == Type::string; }
    bool is_array() const { return type() == Type::array; }
    bool is_object() const { return type() == Type::object; }

    // Checked access: the caller has looked at type() first.
    bool as_bool() const { return std::get<bool>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const;
    Object& as_object();

    // Numbers: nullopt when the value is not an integer of that range.
    std::optional<std::int64_t> get_i64() const;
    std::optional<std::uint64_t> get_u64() const;
    // Any number as double; nullopt for non-numbers.
    std::optional<double> get_double() const;

    // Objects: the member's value, or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Replaces the member's value, or appends a new member. Turns null into an object.
    Value& set(std::string key, Value v);
    // Arrays: appends. Turns null into an array.
    Value& push_back(Value v);

    // Sorts the members of every object inside, recursively, by the bytes of their keys.
    void sort_keys();

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
template <typename T,
          std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int>>
Value::Value(T n) {
    if constexpr (std::is_signed_v<T>) {
        if (n < 0)
            v_ = static_cast<std::int64_t>(n);
        else
            v_ = static_cast<std::uint64_t>(n);
    } else {
        v_ = static_cast<std::uint64_t>(n);
    }
}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(float d) : v_(static_cast<double>(d)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value Value::object() { return Value(Object{}); }
inline const Object& Value::as_object() const { return std::get<Object>(v_); }
inline Object& Value::as_object() { return std::get<Object>(v_); }

// ---- writing --------------------------------------------------------------------------------

struct WriteOptions {
    bool pretty = false;     // two-space indent, "key": value, one member per line
    bool sort_keys = false;  // members of json::Value objects in ascending byte order
};

std::string write(const Value& v, WriteOptions options = {});

// Streaming writer; keys and values are written in the order of the calls.
class Writer {
public:
    explicit Writer(WriteOptions options = {}) : opt_(options) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);

    Writer& null();
    Writer& value(const Value& v);
    Writer& value(std::string_view s);
    Writer& value(const std::string& s) { return value(std::string_view(s)); }
    Writer& value(const char* s) { return value(std::string_view(s)); }
    Writer& value(bool b);
    Writer& value(double d);
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
    Writer& value(T n) {
        if constexpr (std::is_signed_v<T>)
            return write_int(static_cast<std::int64_t>(n));
        else
            return write_uint(static_cast<std::uint64_t>(n));
    }
    // An absent optional is written as null.
    template <typename T>
    Writer& value(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }
    template <typename T>
    Writer& value(const std::vector<T>& items) {
        begin_array();
        for (const auto& item : items) value(item);
        return end_array();
    }
    template <typename T>
    Writer& field(std::string_view k, const T& v) {
        key(k);
        return value(v);
    }

    const std::string& text() const& { return out_; }
    std::string take() && { return std::move(out_); }

private:
    Writer& write_int(std::int64_t n);
    Writer& write_uint(std::uint64_t n);
    void before_value();
    void newline_indent();
    void write_value(const Value& v);

    WriteOptions opt_;
    std::string out_;
    std::vector<bool> has_items_;  // one entry per open array/object
    bool after_key_ = false;
};

// Appends `s` as a quoted JSON string (short escapes, \u00xx for other controls, UTF-8 as
// is; invalid UTF-8 replaced by U+FFFD).
void append_quoted(std::string& out, std::string_view s);
// Appends the shortest text that reads back to `d`: "80.0", "0.1", "1e100", "1.5e-7";
// non-finite values as null.
void append_double(std::string& out, double d);

// ---- reading --------------------------------------------------------------------------------

inline constexpr int kMaxDepth = 128;
inline constexpr std::size_t kMaxByteArray = std::size_t{512} << 20;

// Parses a whole text into a Value. For a key given twice in an object the last value
// counts (at the place of the first).
Result<Value> parse(std::string_view text);

class Raw;
struct RawMember;

// A view of one value inside a text that has been checked to be valid JSON. Errors about
// it carry their position in the whole text.
class Raw {
public:
    // Checks `text` (one value, white space around it allowed, nothing else).
    static Result<Raw> parse(std::string_view text);

    std::string_view text() const { return doc_.substr(begin_, end_ - begin_); }
    Type kind() const;  // number kinds: int64/uint64/double_ as they would be read
    bool is_null() const { return doc_[begin_] == 'n'; }

    // The members of an object in text order (a repeated key appears twice), or the
    // elements of an array. Wrong kind: "invalid type: ..., expected <expected>".
    Result<std::vector<RawMember>> members(std::string_view expected = "a map") const;
    Result<std::vector<Raw>> elements(std::string_view expected = "a sequence") const;

    // "invalid type: <what this is>, expected <expected> at line L column C".
    std::string invalid_type(std::string_view expected) const;
    // "<message> at line L column C" at the end of this value (or at its start).
    std::string error_at_end(std::string_view message) const;
    std::string error_at_start(std::string_view message) const;
    // "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null",
    // "sequence", "map".
    std::string describe() const;

    // Internal: a view of [begin, end) inside `doc`.
    Raw(std::string_view doc, std::size_t begin, std::size_t end) : doc_(doc), begin_(begin), end_(end) {}
    std::string_view doc() const { return doc_; }
    std::size_t begin() const { return begin_; }
    std::size_t end() const { return end_; }

private:
    std::string_view doc_;
    std::size_t begin_ = 0, end_ = 0;
};

struct RawMember {
    std::string key;
    std::size_t key_end;  // offset just past the key and the white space after it
    Raw value;
};

// "<message> at line L column C" for an offset into `doc`.
std::string error_at(std::string_view doc, std::size_t offset, std::string_view message);

// Built-in readers. Each writes `out` only on success.
Result<void> from_json(const Raw& raw, bool& out);
Result<void> from_json(const Raw& raw, std::string& out);
Result<void> from_json(const Raw& raw, double& out);
Result<void> from_json(const Raw& raw, float& out);
Result<void> from_json(const Raw& raw, Value& out);
Result<void> from_json(const Raw& raw, std::vector<std::uint8_t>& out);

namespace detail {
Result<void> read_integer(const Raw& raw, bool is_signed, int bits, std::int64_t& s, std::uint64_t& u);
}

template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
Result<void> from_json(const Raw& raw, T& out) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    QV_TRY(detail::read_integer(raw, std::is_signed_v<T>, int(sizeof(T) * 8), s, u));
    if constexpr (std::is_signed_v<T>)
        out = static_cast<T>(s);
    else
        out = static_cast<T>(u);
    return {};
}

template <typename T>
Result<void> from_json(const Raw& raw, std::optional<T>& out) {
    if (raw.is_null()) {
        out.reset();
        return {};
    }
    T v{};
    QV_TRY(from_json(raw, v));
    out = std::move(v);
    return {};
}

template <typename T>
Result<void> from_json(const Raw& raw, std::vector<T>& out) {
    auto items = raw.elements();
    if (!items) return err(items.error());
    std::vector<T> v;
    v.reserve(items->size());
    for (const Raw& item : *items) {
        T x{};
        QV_TRY(from_json(item, x));
        v.push_back(std::move(x));
    }
    out = std::move(v);
    return {};
}

// Reads a whole text as a T.
template <typename T>
Result<T> read(std::string_view text) {
    auto raw = Raw::parse(text);
    if (!raw) return err(raw.error());
    T out{};
    QV_TRY(from_json(*raw, out));
    return out;
}

// Streams a whole text holding an array of 0..255 into bytes (never through a tree);
// at most kMaxByteArray elements. "invalid value: integer `256`, expected u8 at ...".
Result<std::vector<std::uint8_t>> read_byte_array(std::string_view text);
// Checks a whole array of 0..255 like from_json, but stores only its first `keep` elements
// and drops the rest, so an oversized array costs no more than `keep` bytes.
Result<void> read_bytes_keeping(const Raw& raw, std::size_t keep, std::vector<std::uint8_t>& out);

// The fields of one record, read in text order when done() is called: a known key given
// twice is refused ("duplicate field `k`"), unknown keys are skipped, a missing required
// key is named ("missing field `k`"). With object_or_array, an array holding the values in
// the order of the field calls is accepted too (optional fields may be left off its end).
class Record {
public:
    enum Form { object_only, object_or_array };

    Record(const Raw& raw, std::string_view name, Form form = object_only)
        : raw_(raw), name_(name), form_(form) {}

    template <typename T>
    Record& required(std::string_view key, T& out) {
        return add(key, &out, &read_into<T>, Presence::required);
    }
    // Missing or null -> nullopt.
    template <typename T>
    Record& optional(std::string_view key, std::optional<T>& out) {
        out.reset();
        return add(key, &out, &read_into<std::optional<T>>, Presence::optional);
    }
    // Missing -> `out` keeps its value (null is read like any other value).
    template <typename T>
    Record& with_default(std::string_view key, T& out) {
        return add(key, &out, &read_into<T>, Presence::optional);
    }

    // A known key given twice counts once, with its last value (the way command arguments
    // are read), instead of being refused.
    Record& last_value_wins() {
        last_value_wins_ = true;
        return *this;
    }
    // A refused value's message begins with "field `k`: ".
    Record& name_fields_in_errors() {
        name_fields_ = true;
        return *this;
    }

    Result<void> done();

private:
    enum class Presence { required, optional };
    using ReadFn = Result<void> (*)(const Raw&, void*);
    struct Field {
        std::string_view key;
        void* out;
        ReadFn read;
        Presence presence;
    };
    template <typename T>
    static Result<void> read_into(const Raw& raw, void* out) {
        return from_json(raw, *static_cast<T*>(out));
    }
    Record& add(std::string_view key, void* out, ReadFn fn, Presence p) {
        fields_.push_back(Field{key, out, fn, p});
        return *this;
    }

    Result<void> read_field(const Field& f, const Raw& value) const;

    Raw raw_;
    std::string name_;
    Form form_;
    std::vector<Field> fields_;
    bool last_value_wins_ = false;
    bool name_fields_ = false;
};

}  // namespace quorvex::json
