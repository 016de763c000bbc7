// Value helpers and the writer (compact, and the pretty settings-file layout).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/json.h"
#include "common/text.h"

namespace quorvex::json {

// ---- Value ------------------------------------------------------------------------------------

std::optional<std::int64_t> Value::get_i64() const {
    if (type() == Type::int64) return std::get<std::int64_t>(v_);
    // An unsigned value converts only while it fits: 2^63 - 1 comes back as a number, 2^63 gives
    // nullopt instead of wrapping to a negative.
    if (type() == Type::uint64) {
        const std::uint64_t u = std::get<std::uint64_t>(v_);
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Value::get_u64() const {
    // Stricter than get_i64: a value stored as int64 is refused even when it is not negative, so a
    // stored int64 5 gives nullopt.
    if (type() == Type::uint64) return std::get<std::uint64_t>(v_);
    return std::nullopt;
}

std::optional<double> Value::get_double() const {
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    switch (type()) {
        case Type::int64: return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::uint64: return static_cast<double>(std::get<std::uint64_t>(v_));
        case Type::double_: return std::get<double>(v_);
        default: return std::nullopt;
    }
}

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    // A linear scan in stored order. With duplicate keys the first one wins, though the writer
    // still emits them all.
    for (const Member& m : as_object())
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::set(std::string key, Value v) {
    // Only null turns into an object; a value of another type reaches as_object() below unchanged.
    // An existing key keeps its position and gets the new value, a new key goes last, so output
    // follows insertion order unless it is sorted.
    if (is_null()) *this = Value::object();
    if (Value* old = find(key)) {
        *old = std::move(v);
        return *old;
    }
    auto& obj = as_object();
    obj.push_back(Member{std::move(key), std::move(v)});
    return obj.back().value;
}

Value& Value::push_back(Value v) {
    if (is_null()) *this = Value::array();
    auto& arr = as_array();
    arr.push_back(std::move(v));
    return arr.back();
}

void Value::sort_keys() {
    if (is_array()) {
        // Elements keep their order; only the objects inside them are sorted.
        for (Value& v : as_array()) v.sort_keys();
    } else if (is_object()) {
        auto& obj = as_object();
        // Stable, so duplicate keys keep their relative order and find still returns the same
        // member. Keys compare byte by byte: "Z" sorts before "a".
        std::stable_sort(obj.begin(), obj.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
        for (Member& m : obj) m.value.sort_keys();
    }
}

// The stored type counts as well as the number: int64 1 and uint64 1 are unequal.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

// ---- scalars ----------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view s) {
    // Declared outside the branch because s may point into it until the end of the function.
    std::string lossy;
    if (!text::is_valid_utf8(s)) {
        lossy = text::from_bytes_lossy(s);
        s = lossy;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    // Start of the stretch not yet copied. Bytes that need no escape are appended in one piece:
    // for a"b the quote at index 1 flushes a, run becomes 2, and the append after the loop adds b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be taken for
        // control characters.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, sizeof esc);
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void append_double(std::string& out, double d) {
    // JSON has no spelling for NaN or infinity, so the number reads back as null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits, laid out as: integral values with ".0" up to 16 digits,
    // plain decimals for exponents down to -5, otherwise d.ddde[-]x.
    char buf[64];
    // The longest result, such as -1.7976931348623157e+308, takes 24 characters, so the buffer
    // cannot run out.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    // The sign is written first so that the layouts below see bare digits. Negative zero keeps it
    // and comes out as -0.0.
    if (sci[0] == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // from_chars accepts a minus but not a plus, so the plus is skipped.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1);  // value = digits * 10^k
    const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
    // 1500 is 1.5e+03: digits 15, k = 2, kk = 4, written 1500.0. The ".0" keeps it recognisable as
    // a double. 1e16 has kk = 17 and falls through to the exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits 125 and kk = 2.
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00012 has digits 12 and kk = -3, so three zeros come before the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // 1.25e-7 has kk = -6, and kk - 1 restores the exponent. It gets no plus sign or padding:
        // 1e16, not 1e+16.
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
}

// ---- Writer -----------------------------------------------------------------------------------

void Writer::newline_indent() {
    out_.push_back('\n');
    // Two spaces per open container, so the closing brackets must pop their level before calling
    // this.
    out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
    // key() has already written the comma and the indentation for this member; the flag stops them
    // from being written twice.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    // The top entry tells whether the innermost container already has an item, and so needs a
    // comma before the next.
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (opt_.pretty) newline_indent();
}

Writer& Writer::key(std::string_view k) {
    // Needs an open object: back() on an empty stack is undefined. Exactly one value or container
    // must follow each key.
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (opt_.pretty) newline_indent();
    append_quoted(out_, k);
    out_ += opt_.pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::begin_object() {
    before_value();
    out_.push_back('{');
    has_items_.push_back(false);
    return *this;
}

Writer& Writer::end_object() {
    // Read before the pop discards it. An empty object stays {} even in the pretty layout.
    const bool any = has_items_.back();
    has_items_.pop_back();
    if (any && opt_.pretty) newline_indent();
    out_.push_back('}');
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_.push_back('[');
    has_items_.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    const bool any = has_items_.back();
    has_items_.pop_back();
    if (any && opt_.pretty) newline_indent();
    out_.push_back(']');
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::value(std::string_view s) {
    before_value();
    append_quoted(out_, s);
    return *this;
}

Writer& Writer::value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::value(double d) {
    before_value();
    append_double(out_, d);
    return *this;
}

Writer& Writer::write_int(std::int64_t n) {
    before_value();
    // The longest int64, -9223372036854775808, takes 20 characters.
    char buf[24];
    out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
    return *this;
}

Writer& Writer::write_uint(std::uint64_t n) {
    before_value();
    char buf[24];
    out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
    return *this;
}

void Writer::write_value(const Value& v) {
    // Each getter is dereferenced only under its own type, where it cannot be empty. Containers
    // recurse, so stack use grows with nesting depth.
    switch (v.type()) {
        case Type::null: null(); break;
        case Type::boolean: value(v.as_bool()); break;
        case Type::int64: write_int(*v.get_i64()); break;
        case Type::uint64: write_uint(*v.get_u64()); break;
        case Type::double_: value(*v.get_double()); break;
        case Type::string: value(std::string_view(v.as_string())); break;
        case Type::array:
            begin_array();
            for (const Value& item : v.as_array()) write_value(item);
            end_array();
            break;
        case Type::object: {
            begin_object();
            const Object& obj = v.as_object();
            // Sorts pointers, leaving the const value untouched and its members uncopied; members
            // already in order skip the extra vector. Nested objects get the same treatment
            // through the recursion.
            if (opt_.sort_keys && !std::is_sorted(obj.begin(), obj.end(),
                                                  [](const Member& a, const Member& b) { return a.key < b.key; })) {
                std::vector<const Member*> order;
                order.reserve(obj.size());
                for (const Member& m : obj) order.push_back(&m);
                std::stable_sort(order.begin(), order.end(),
                                 [](const Member* a, const Member* b) { return a->key < b->key; });
                for (const Member* m : order) {
                    key(m->key);
                    write_value(m->value);
                }
            } else {
                for (const Member& m : obj) {
                    key(m.key);
                    write_value(m.value);
                }
            }
            end_object();
            break;
        }
    }
}

Writer& Writer::value(const Value& v) {
    write_value(v);
    return *this;
}

std::string write(const Value& v, WriteOptions options) {
    Writer w(options);
    w.value(v);
    return std::move(w).take();
}

}  // namespace quorvex::json
