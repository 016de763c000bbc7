// The strict reader: RFC 8259 text, UTF-8 checked, lone surrogates refused, nesting at
// most kMaxDepth, positions reported as line and column (bytes since the line start).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "common/json.h"
#include "common/text.h"

namespace quorvex::json {

std::string error_at(std::string_view doc, std::size_t offset, std::string_view message) {
    if (offset > doc.size()) offset = doc.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (doc[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string out(message);
    out += " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
    return out;
}

namespace {

// Thrown inside the parser only; turned into a Result at the API boundary.
struct Failure {
    std::string message;
    // Absolute position in the whole document, even when the parser works on a slice, because
    // error_at counts lines from the document's start.
    std::size_t offset;
};

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over the window [i_, end_) of a document. The parsing methods take an `out` that may be
// null: given, they build the value; null, they run the same grammar checks and build nothing. The
// public members and elements are different: they walk text that has already passed those checks
// and test almost nothing themselves.
class Parser {
public:
    Parser(std::string_view doc, std::size_t begin, std::size_t end) : doc_(doc), i_(begin), end_(end) {}

    std::size_t pos() const { return i_; }

    // Skips white space; true when a byte follows.
    bool ws() {
        while (i_ < end_ && is_ws(doc_[i_])) ++i_;
        return i_ < end_;
    }

    [[noreturn]] void fail_at(std::size_t offset, std::string message) {
        throw Failure{std::move(message), offset};
    }
    // Error about the byte at i_ (reported just past it), or end of input.
    [[noreturn]] void fail_here(std::string message) { fail_at(i_ < end_ ? i_ + 1 : end_, std::move(message)); }

    // Parses one value; builds it into `out` unless null.
    void value(Value* out, int depth) {
        // `depth` is the number of containers already open around this value. Only `[` and `{` add
        // one, so the outermost container runs at depth 1 and scalars do not count towards the
        // limit.
        if (!ws()) fail_here("EOF while parsing a value");
        const char c = doc_[i_];
        switch (c) {
            // The first letter has picked the word, so ident checks the rest; `*out` is assigned
            // only once the whole word has matched.
            case 'n': ident("null"); if (out) *out = Value(); return;
            case 't': ident("true"); if (out) *out = Value(true); return;
            case 'f': ident("false"); if (out) *out = Value(false); return;
            case '"': {
                if (out) {
                    std::string s;
                    string(&s);
                    *out = Value(std::move(s));
                } else {
                    string(nullptr);
                }
                return;
            }
            case '[': array(out, depth + 1); return;
            case '{': object(out, depth + 1); return;
            default:
                // A leading `+` or `.` does not start a number in this grammar and falls through
                // to "expected value".
                if (c == '-' || (c >= '0' && c <= '9')) {
                    number(out);
                    return;
                }
                fail_here("expected value");
        }
    }

    // At a '"': parses a string, decoding it into `out` when given.
    void string(std::string* out) {
        ++i_;
        // `run` marks the first byte not yet copied to `out`. Text is appended only when a quote
        // or an escape ends the run, so `ab\ncd` is built as "ab", then the newline from escape,
        // then "cd".
        std::size_t run = i_;
        for (;;) {
            // Plain bytes: copy in runs.
            while (i_ < end_) {
                const unsigned char b = static_cast<unsigned char>(doc_[i_]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++i_;
            }
            if (i_ >= end_) fail_at(end_, "EOF while parsing a string");
            const unsigned char b = static_cast<unsigned char>(doc_[i_]);
            if (b >= 0x80) {
                // The view stops at end_, so a sequence cut off by the window cannot borrow bytes
                // from beyond it. A good sequence stays part of the current run and is copied
                // later with its neighbours.
                const std::size_t len = text::utf8_sequence_length(doc_.substr(i_, end_ - i_));
                if (len == 0) fail_here("invalid unicode code point");
                i_ += len;
                continue;
            }
            if (out) out->append(doc_.data() + run, i_ - run);
            if (b == '"') {
                ++i_;
                return;
            }
            // Only bytes below 0x20 are refused; 0x7F goes through as plain text.
            if (b < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            escape(out);
            // The run restarts after the escape, otherwise its raw spelling would be copied as
            // well as its decoded form.
            run = i_;
        }
    }

    // Views of the members of a validated object, in text order.
    void members(std::vector<RawMember>& out) {
        // Repeated keys are all listed here, unlike in object(), which merges them; the caller
        // decides what a repeat means.
        each_item('}', [&] {
            RawMember m{std::string(), 0, Raw(doc_, 0, 0)};
            string(&m.key);
            ws();
            // Taken after the white space, so this is the offset of the colon. As a column it
            // names the byte before it: in `{"a":1}` key_end is 4, the column of the closing
            // quote.
            m.key_end = i_;
            ++i_;  // ':'
            // raw_value records its start before parsing, so the cursor must already be on the
            // value's first byte. The Raw methods tell types apart by that byte.
            ws();
            m.value = raw_value();
            out.push_back(std::move(m));
        });
    }

    // Views of the elements of a validated array.
    void elements(std::vector<Raw>& out) {
        each_item(']', [&] { out.push_back(raw_value()); });
    }

private:
    Raw raw_value() {
        const std::size_t b = i_;
        // Parsing without output serves only to find where the value ends. Depth may restart at 0
        // because the same text already passed the limit with more containers around it. Walking
        // down level by level therefore scans inner text again at each level.
        value(nullptr, 0);
        return Raw(doc_, b, i_);
    }

    // At the opening bracket of a validated container: calls `item` at each item.
    template <typename F>
    void each_item(char close, F item) {
        // No bounds are tested in this walk: validated text is sure to hold the closing bracket
        // before the window ends. On unchecked text it could run past the end.
        ++i_;
        ws();
        if (doc_[i_] == close) {
            ++i_;
            return;
        }
        for (;;) {
            ws();
            item();
            ws();
            // The byte here is either a comma or the closing bracket; both are consumed, and only
            // the bracket ends the walk.
            if (doc_[i_++] == close) return;
        }
    }

    // Starts on the first letter, which value() has already matched. It does not look past the
    // word, so in `nullx` the x is left for the caller, which refuses it as a trailing character
    // or a missing comma.
    void ident(const char* word) {
        ++i_;
        for (const char* w = word + 1; *w; ++w) {
            if (i_ >= end_) fail_at(end_, "EOF while parsing a value");
            if (doc_[i_] != *w) fail_here("expected ident");
            ++i_;
        }
    }

    // Reads exactly four hex digits in either case, so the result is at most 0xFFFF. Input that
    // stops early is reported as end of input, not as a bad escape.
    unsigned hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= end_) fail_at(end_, "EOF while parsing a string");
            const char c = doc_[i_];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = unsigned(c - 'A' + 10);
            else
                fail_here("invalid escape");
            v = v * 16 + d;
            ++i_;
        }
        return v;
    }

    void escape(std::string* out) {
        ++i_;  // backslash
        if (i_ >= end_) fail_at(end_, "EOF while parsing a string");
        const char c = doc_[i_];
        char plain = 0;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: fail_here("invalid escape");
        }
        ++i_;
        if (plain) {
            if (out) out->push_back(plain);
            return;
        }
        unsigned cp = hex4();
        // The cursor is past the four digits now, so the column reported is that of the last
        // digit.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(i_, "lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= end_ || doc_[i_] != '\\' || doc_[i_ + 1] != 'u') {
                // Text that stops here, or right after a backslash, might still have become a
                // valid pair, so it is reported as end of input and not as a lone surrogate.
                if (i_ >= end_ || (doc_[i_] == '\\' && i_ + 1 >= end_)) fail_at(end_, "EOF while parsing a string");
                fail_at(i_, "lone leading surrogate in hex escape");
            }
            i_ += 2;
            const unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail_at(i_, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
    }

    // Relies on escape() for its range: `cp` is at most 0x10FFFF and not a surrogate. U+20AC takes
    // the three-byte branch and becomes E2 82 AC. Zero is written as a real zero byte, so decoded
    // strings may contain NUL.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    bool digit_here() const { return i_ < end_ && doc_[i_] >= '0' && doc_[i_] <= '9'; }

    // Checks the grammar by hand first, since from_chars alone would accept forms such as `01`.
    // Then it picks the type: non-negative integers become uint64, negative ones int64, and
    // anything with a fraction, an exponent or too many digits for 64 bits a double. It stops at
    // the first byte that cannot belong to the number and leaves that byte to the caller.
    void number(Value* out) {
        const std::size_t start = i_;
        const bool negative = doc_[i_] == '-';
        if (negative) ++i_;
        if (!digit_here()) {
            if (i_ >= end_) fail_at(end_, "EOF while parsing a value");
            fail_here("invalid number");
        }
        // A zero must stand alone before the point or exponent: `0` and `0.5` pass, `01` is
        // refused at the 1.
        if (doc_[i_] == '0') {
            ++i_;
            if (digit_here()) fail_here("invalid number");
        } else {
            while (digit_here()) ++i_;
        }
        // Decided by spelling, not by value: `1.0` and `1e2` are doubles although they are whole
        // numbers.
        bool integral = true;
        if (i_ < end_ && doc_[i_] == '.') {
            integral = false;
            ++i_;
            if (!digit_here()) {
                if (i_ >= end_) fail_at(end_, "EOF while parsing a value");
                fail_here("invalid number");
            }
            while (digit_here()) ++i_;
        }
        if (i_ < end_ && (doc_[i_] == 'e' || doc_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < end_ && (doc_[i_] == '+' || doc_[i_] == '-')) ++i_;
            if (!digit_here()) {
                if (i_ >= end_) fail_at(end_, "EOF while parsing a value");
                fail_here("invalid number");
            }
            while (digit_here()) ++i_;
        }
        const std::string_view t = doc_.substr(start, i_ - start);
        // Checking only: short integers cannot be out of range.
        if (!out && integral && t.size() <= 19) return;
        // An integer that does not fit is not an error here. 18446744073709551616 is one above the
        // uint64 maximum, so from_chars fails and control falls through to the double below. `-0`
        // takes the int64 path and becomes plain 0.
        if (integral) {
            if (negative) {
                std::int64_t v;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (r.ec == std::errc()) {
                    if (out) *out = Value(v);
                    return;
                }
            } else {
                std::uint64_t v;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (r.ec == std::errc()) {
                    if (out) *out = Value(v);
                    return;
                }
            }
        }
        double d = parse_double(t);
        // Infinity is how parse_double signals overflow; `1e400` ends here.
        if (!std::isfinite(d)) fail_at(i_, "number out of range");
        if (out) *out = Value(d);
    }

    // from_chars gives the same error code for numbers too large and too small and leaves `d`
    // unchanged, so the slow path works out which it was from the decimal digits.
    static double parse_double(std::string_view t) {
        double d = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), d);
        if (r.ec == std::errc()) return d;
        // Out of range: overflow is an error, underflow reads as zero.
        const bool negative = t[0] == '-';
        const auto e = t.find_first_of("eE");
        // The digits without sign and exponent, so the indexes below count from the first digit.
        const std::string_view mant = t.substr(negative ? 1 : 0, e == std::string_view::npos ? std::string_view::npos : e - (negative ? 1 : 0));
        long long exp10 = 0;
        if (e != std::string_view::npos) {
            std::string_view es = t.substr(e + 1);
            bool eneg = false;
            if (!es.empty() && (es[0] == '+' || es[0] == '-')) {
                eneg = es[0] == '-';
                es.remove_prefix(1);
            }
            for (char c : es) {
                exp10 = exp10 * 10 + (c - '0');
                // Stops before a very long exponent can overflow the accumulator. By then it is
                // far beyond the range of a double and its sign is what matters.
                if (exp10 > 100000000) break;
            }
            if (eneg) exp10 = -exp10;
        }
        // Exponent of the leading non-zero digit decides: overflow or underflow.
        const std::size_t dp = std::min(mant.find('.'), mant.size());
        const std::size_t idx = mant.find_first_not_of("0.");
        const bool nonzero = idx != std::string_view::npos;
        // The power of ten of the first non-zero digit. `123.4` has dp 3 and idx 0, giving 2;
        // `0.001` has dp 1 and idx 4, giving -3.
        const long long lead = !nonzero ? 0 : (idx < dp ? (long long)(dp - 1 - idx) : (long long)dp - (long long)idx);
        if (!nonzero) return negative ? -0.0 : 0.0;
        // Only out-of-range numbers get this far, so their magnitude is extreme and the sign of
        // the sum is enough: `1e400` gives 400 and overflows, `1e-400` gives -400 and becomes
        // zero. HUGE_VAL needs no minus sign because number() tests only whether the result is
        // finite.
        if (lead + exp10 > 0) return HUGE_VAL;
        return negative ? -0.0 : 0.0;
    }

    // At an opening bracket: checks the depth, then calls `item` at each item up to `close`.
    template <typename F>
    void container(int depth, char close, const char* eof, const char* expected, F item) {
        // Tested before the bracket is consumed and before any recursion, so the error names the
        // bracket and the call stack stays bounded. Exactly kMaxDepth nested containers are
        // accepted.
        if (depth > kMaxDepth) fail_here("recursion limit exceeded");
        ++i_;
        if (!ws()) fail_at(end_, eof);
        if (doc_[i_] == close) {
            ++i_;
            return;
        }
        for (;;) {
            // The cursor is always on a non-space byte here, on the first pass and after each
            // comma. The callback in object() depends on this when it looks for the key's quote
            // directly.
            item();
            if (!ws()) fail_at(end_, eof);
            const char c = doc_[i_];
            if (c == close) {
                ++i_;
                return;
            }
            if (c != ',') fail_here(expected);
            ++i_;
            if (!ws()) fail_at(end_, "EOF while parsing a value");
            // Without this test `[1,]` would reach item() and be reported as a missing value.
            if (doc_[i_] == close) fail_here("trailing comma");
        }
    }

    void array(Value* out, int depth) {
        if (out) *out = Value::array();
        container(depth, ']', "EOF while parsing a list", "expected `,` or `]`", [&] {
            if (out) {
                Value item;
                // `depth` goes on unchanged because value() adds one itself if the element is a
                // container.
                value(&item, depth);
                out->as_array().push_back(std::move(item));
            } else {
                value(nullptr, depth);
            }
        });
    }

    void object(Value* out, int depth) {
        if (out) *out = Value::object();
        const char* eof = "EOF while parsing an object";
        container(depth, '}', eof, "expected `,` or `}`", [&] {
            if (doc_[i_] != '"') fail_here("key must be a string");
            std::string key;
            // When only checking, the key is validated but not decoded, so repeated keys pass
            // unnoticed at this stage.
            string(out ? &key : nullptr);
            if (!ws()) fail_at(end_, eof);
            if (doc_[i_] != ':') fail_here("expected `:`");
            ++i_;
            if (out) {
                Value v;
                value(&v, depth);
                out->as_object().push_back(Member{std::move(key), std::move(v)});
            } else {
                value(nullptr, depth);
            }
        });
        // Runs once all members are in; nested objects have already been through it when their own
        // parse ended.
        if (out) keep_last_of_repeated_keys(out->as_object());
    }

    // A repeated key keeps its first place and takes the last value.
    static void keep_last_of_repeated_keys(Object& obj) {
        if (obj.size() < 2) return;
        std::vector<bool> drop(obj.size(), false);
        bool any = false;
        // Up to 16 members take at most 120 key comparisons, which avoids building a hash map for
        // small objects.
        if (obj.size() <= 16) {
            for (std::size_t k = 1; k < obj.size(); ++k)
                for (std::size_t j = 0; j < k; ++j)
                    if (!drop[j] && obj[j].key == obj[k].key) {
                        // The first occurrence is not dropped, so each later repeat finds it again
                        // and overwrites its value. Members a=1, b=2, a=3 become a=3, b=2.
                        obj[j].value = std::move(obj[k].value);
                        drop[k] = any = true;
                        break;
                    }
        } else {
            // The map's views point into the members' own keys. That holds because this loop moves
            // only values; keys start moving in the compaction below, after the map is gone.
            std::unordered_map<std::string_view, std::size_t> first;
            first.reserve(obj.size());
            for (std::size_t k = 0; k < obj.size(); ++k) {
                auto [it, fresh] = first.emplace(obj[k].key, k);
                if (fresh) continue;
                obj[it->second].value = std::move(obj[k].value);
                drop[k] = any = true;
            }
        }
        if (!any) return;
        std::size_t w = 0;
        for (std::size_t k = 0; k < obj.size(); ++k)
            if (!drop[k]) {
                // Kept members slide down in order over the dropped ones. The test avoids moving a
                // member onto itself while nothing has been dropped yet.
                if (w != k) obj[w] = std::move(obj[k]);
                ++w;
            }
        obj.resize(w);
    }

    // The whole document, not just the window, and not owned: its text must outlive the parser.
    std::string_view doc_;
    std::size_t i_;
    // One past the last byte the parser may read; it can lie before the end of doc_ when a single
    // value is read again.
    std::size_t end_;
};

// Parses the whole of `text` as one value with white space around it.
template <typename F>
Result<void> whole(std::string_view text, F&& body) {
    Parser p(text, 0, text.size());
    try {
        body(p);
        // Inside the try block because fail_here throws. This is what refuses `1 2` after a first
        // value that is good by itself.
        if (p.ws()) p.fail_here("trailing characters");
    } catch (Failure& f) {
        return err(error_at(text, f.offset, f.message));
    }
    return {};
}

// The value of a checked scalar (numbers in particular).
Value scalar_value(const Raw& raw) {
    Value v;
    Parser p(raw.doc(), raw.begin(), raw.end());
    try {
        // The text was accepted before, so no failure is expected; if one came, the result would
        // stay a null Value.
        p.value(&v, 0);
    } catch (Failure&) {
    }
    return v;
}

std::string quote_for_message(std::string_view s) {
    constexpr std::size_t kLimit = 100;
    std::string out;
    append_quoted(out, s.size() > kLimit ? s.substr(0, kLimit) : s);
    // Inserted before the last character, so the dots sit inside the closing quote. The limit
    // counts bytes of the unquoted text.
    if (s.size() > kLimit) out.insert(out.size() - 1, "...");
    return out;
}

}  // namespace

// ---- Value and Raw entry points ------------------------------------------------------------

Result<Value> parse(std::string_view text) {
    Value v;
    auto r = whole(text, [&](Parser& p) { p.value(&v, 0); });
    if (!r) return err(r.error());
    return v;
}

// Checks the whole text once without building values and keeps only where the value lies: ` 42 `
// yields the range 1 to 3. White space is skipped before `b` is taken, which gives the other Raw
// methods their main precondition: the byte at begin_ is the first byte of a value.
Result<Raw> Raw::parse(std::string_view text) {
    std::size_t b = 0, e = 0;
    auto r = whole(text, [&](Parser& p) {
        p.ws();
        b = p.pos();
        p.value(nullptr, 0);
        e = p.pos();
    });
    if (!r) return err(r.error());
    return Raw(text, b, e);
}

// For valid text the first byte settles the type, except for numbers, which must be parsed to tell
// integers from doubles.
Type Raw::kind() const {
    const char c = doc_[begin_];
    switch (c) {
        case 'n': return Type::null;
        case 't':
        case 'f': return Type::boolean;
        case '"': return Type::string;
        case '[': return Type::array;
        case '{': return Type::object;
        default: break;
    }
    return scalar_value(*this).type();
}

std::string Raw::describe() const {
    switch (doc_[begin_]) {
        case 'n': return "null";
        case 't': return "boolean `true`";
        case 'f': return "boolean `false`";
        case '[': return "sequence";
        case '{': return "map";
        case '"': {
            std::string s;
            Parser p(doc_, begin_, end_);
            try {
                p.string(&s);
            } catch (Failure&) {
            }
            return "string " + quote_for_message(s);
        }
        default: break;
    }
    const Value v = scalar_value(*this);
    // Also true for integers too large for 64 bits, so those are described as floating point.
    // Other integers are quoted as written in the document.
    if (v.type() == Type::double_) {
        std::string out = "floating point `";
        append_double(out, *v.get_double());
        return out + "`";
    }
    return "integer `" + std::string(text()) + "`";
}

// end_ is exclusive, so the column is that of the value's last byte: for the 10 in `[10]` it is 3.
// error_at_start adds nothing to begin_, so a container opening the document is reported at column
// 0.
std::string Raw::error_at_end(std::string_view message) const { return error_at(doc_, end_, message); }
std::string Raw::error_at_start(std::string_view message) const { return error_at(doc_, begin_, message); }

std::string Raw::invalid_type(std::string_view expected) const {
    std::string msg = "invalid type: " + describe() + ", expected ";
    msg += expected;
    // Containers are reported where they open, scalars just past their end.
    const char c = doc_[begin_];
    return (c == '[' || c == '{') ? error_at_start(msg) : error_at_end(msg);
}

Result<std::vector<RawMember>> Raw::members(std::string_view expected) const {
    // Must come first: Parser::members skips the opening byte without looking at it. No exception
    // is caught below, since the text was validated when this Raw was made.
    if (doc_[begin_] != '{') return err(invalid_type(expected));
    std::vector<RawMember> out;
    Parser p(doc_, begin_, end_);
    p.members(out);
    return out;
}

Result<std::vector<Raw>> Raw::elements(std::string_view expected) const {
    if (doc_[begin_] != '[') return err(invalid_type(expected));
    std::vector<Raw> out;
    Parser p(doc_, begin_, end_);
    p.elements(out);
    return out;
}

// ---- built-in readers -----------------------------------------------------------------------

Result<void> from_json(const Raw& raw, bool& out) {
    const char c = raw.doc()[raw.begin()];
    if (c != 't' && c != 'f') return err(raw.invalid_type("a boolean"));
    // Validation guarantees the full word, so one letter is enough.
    out = c == 't';
    return {};
}

Result<void> from_json(const Raw& raw, std::string& out) {
    if (raw.doc()[raw.begin()] != '"') return err(raw.invalid_type("a string"));
    std::string s;
    Parser p(raw.doc(), raw.begin(), raw.end());
    // No try block, because a validated string cannot fail to decode a second time.
    p.string(&s);
    out = std::move(s);
    return {};
}

Result<void> from_json(const Raw& raw, double& out) {
    const char c = raw.doc()[raw.begin()];
    // Integers pass this test as well, so get_double has to yield a result for each number type,
    // not just for doubles; it is dereferenced unchecked.
    if (c != '-' && !(c >= '0' && c <= '9')) return err(raw.invalid_type("f64"));
    const Value v = scalar_value(raw);
    out = *v.get_double();
    return {};
}

Result<void> from_json(const Raw& raw, float& out) {
    const char c = raw.doc()[raw.begin()];
    // Repeats the test of the double reader so that the message says f32; the call below would say
    // f64.
    if (c != '-' && !(c >= '0' && c <= '9')) return err(raw.invalid_type("f32"));
    double d = 0;
    QV_TRY(from_json(raw, d));
    out = static_cast<float>(d);
    return {};
}

Result<void> from_json(const Raw& raw, Value& out) {
    Value v;
    Parser p(raw.doc(), raw.begin(), raw.end());
    try {
        p.value(&v, 0);
    } catch (Failure& f) {
        return err(error_at(raw.doc(), f.offset, f.message));
    }
    // Assigned only after a full parse, so a failure leaves the caller's value as it was.
    out = std::move(v);
    return {};
}

namespace detail {

// Shared by the integer widths: `name` becomes for example "i32" or "u8" for messages. On success
// only one output is written, `s` for signed and `u` for unsigned; on failure neither is.
Result<void> read_integer(const Raw& raw, bool is_signed, int bits, std::int64_t& s, std::uint64_t& u) {
    const std::string name = (is_signed ? "i" : "u") + std::to_string(bits);
    const char c = raw.doc()[raw.begin()];
    if (c != '-' && !(c >= '0' && c <= '9')) return err(raw.invalid_type(name));
    const Value v = scalar_value(raw);
    // `1.0` and `1e3` are refused as a wrong type, even though they are whole, and so are integers
    // beyond 64 bits.
    if (v.type() == Type::double_) return err(raw.invalid_type(name));
    auto out_of_range = [&] {
        return err(raw.error_at_end("invalid value: integer `" + std::string(raw.text()) + "`, expected " + name));
    };
    if (is_signed) {
        const auto x = v.get_i64();
        if (!x) return out_of_range();
        // Width 64 is handled apart because the shift formula would overflow. For 8 bits it gives
        // -128 here and 127 below.
        const std::int64_t lo = bits == 64 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t{1} << (bits - 1));
        const std::int64_t hi = bits == 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << (bits - 1)) - 1;
        if (*x < lo || *x > hi) return out_of_range();
        s = *x;
    } else {
        const auto x = v.get_u64();
        if (!x) return out_of_range();
        // Shifting by 64 would be undefined, and at that width no value can be too large. For 8
        // bits the limit is 255.
        if (bits < 64 && *x > (std::uint64_t{1} << bits) - 1) return out_of_range();
        u = *x;
    }
    return {};
}

}  // namespace detail

// ---- byte arrays ----------------------------------------------------------------------------

namespace {

// Reads doc[begin, end) as an array of u8 into `out`. `whole_text` also refuses anything
// but white space after the array. Falls back to the general parser for the message of
// anything unusual, so the fast loop only handles plain digits.
std::string too_long(std::size_t keep) {
    return "invalid length, expected at most " + std::to_string(keep) + " bytes";
}

// `keep`: elements stored; with `discard`, further elements are checked but dropped,
// otherwise one more is refused.
Result<void> read_bytes(std::string_view doc, std::size_t begin, std::size_t end, bool whole_text,
                        std::vector<std::uint8_t>& out, std::size_t keep = kMaxByteArray,
                        bool discard = false) {
    // `p` finds the first byte and later only serves to throw; the scan itself advances the local
    // `i`.
    Parser p(doc, begin, end);
    try {
        if (!p.ws()) p.fail_here("EOF while parsing a value");
        std::size_t i = p.pos();
        if (doc[i] != '[') {
            // Let the general parser find a syntax error first, then name the type.
            Parser q(doc, i, end);
            q.value(nullptr, 0);
            return err(Raw(doc, i, q.pos()).invalid_type("a sequence"));
        }
        const std::size_t open = i;
        // Element count bound: one comma between elements.
        const std::size_t commas = static_cast<std::size_t>(std::count(doc.data() + i, doc.data() + end, ','));
        std::vector<std::uint8_t> bytes;
        // The comma count covers everything up to `end`, so it may be too high. It only sizes the
        // reservation, and `keep` caps it so that a text full of commas cannot demand a huge
        // buffer.
        bytes.reserve(std::min(commas + 1, keep));
        const char* const d = doc.data();
        ++i;
        auto skip_ws = [&] {
            while (i < end && is_ws(d[i])) ++i;
        };
        skip_ws();
        if (i < end && d[i] == ']') {
            ++i;
        } else {
            for (;;) {
                skip_ws();
                // Fast path: 1-3 plain digits without a leading zero, then a delimiter.
                std::size_t j = i;
                // Reads up to four digits although three is the most a byte needs: 1234 then has
                // length 4 and leaves the fast path instead of being taken as 123.
                unsigned v = 0;
                while (j < end && j - i < 4 && d[j] >= '0' && d[j] <= '9') v = v * 10 + unsigned(d[j++] - '0');
                const std::size_t len = j - i;
                const bool delim_ok = j < end && (d[j] == ',' || d[j] == ']' || is_ws(d[j]));
                // The delimiter test sends `12.5` and `1e2` to the general parser, and the zero
                // test does the same for `07`, so their errors match those of ordinary parsing.
                if (len >= 1 && len <= 3 && delim_ok && !(d[i] == '0' && len > 1)) {
                    if (v > 255)
                        return err(error_at(doc, j, "invalid value: integer `" + std::to_string(v) + "`, expected u8"));
                    // The range test above runs even for elements that will be dropped, so
                    // discarding does not let a 256 through.
                    if (bytes.size() < keep)
                        bytes.push_back(static_cast<std::uint8_t>(v));
                    else if (!discard)
                        return err(error_at(doc, i + 1, too_long(keep)));
                    i = j;
                } else {
                    // Anything else: let the general parser report it.
                    Parser q(doc, i, end);
                    // Syntax errors throw from here; a well-formed value of the wrong type or
                    // range is refused by the reader two lines down. An empty slot, as in `[,1]`,
                    // also ends here.
                    q.value(nullptr, 0);
                    std::uint8_t b = 0;
                    QV_TRY(from_json(Raw(doc, i, q.pos()), b));
                    if (bytes.size() < keep)
                        bytes.push_back(b);
                    else if (!discard)
                        return err(error_at(doc, i + 1, too_long(keep)));
                    i = q.pos();
                }
                skip_ws();
                if (i >= end) p.fail_at(end, "EOF while parsing a list");
                if (d[i] == ']') {
                    ++i;
                    break;
                }
                // These messages and positions repeat those of Parser::container by hand; keep the
                // two in step.
                if (d[i] != ',') p.fail_at(i + 1, "expected `,` or `]`");
                ++i;
                skip_ws();
                if (i >= end) p.fail_at(end, "EOF while parsing a value");
                if (d[i] == ']') p.fail_at(i + 1, "trailing comma");
            }
        }
        (void)open;
        // Only needed when the caller passes raw text. A Raw already ends at its closing bracket.
        if (whole_text) {
            Parser rest(doc, i, end);
            if (rest.ws()) rest.fail_here("trailing characters");
        }
        // The bytes are handed over last, so on any error `out` keeps its earlier contents.
        out = std::move(bytes);
    } catch (Failure& f) {
        return err(error_at(doc, f.offset, f.message));
    }
    return {};
}

}  // namespace

Result<void> from_json(const Raw& raw, std::vector<std::uint8_t>& out) {
    return read_bytes(raw.doc(), raw.begin(), raw.end(), false, out);
}

Result<void> read_bytes_keeping(const Raw& raw, std::size_t keep, std::vector<std::uint8_t>& out) {
    // Elements past `keep` are not an error here, but they must still be valid bytes.
    return read_bytes(raw.doc(), raw.begin(), raw.end(), false, out, keep, true);
}

Result<std::vector<std::uint8_t>> read_byte_array(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Works on text that has not been validated, so this one pass does both the checking and the
    // reading.
    QV_TRY(read_bytes(text, 0, text.size(), true, out));
    return out;
}

// ---- records --------------------------------------------------------------------------------

Result<void> Record::read_field(const Field& f, const Raw& value) const {
    auto r = f.read(value, f.out);
    if (!r && name_fields_) return err("field `" + std::string(f.key) + "`: " + r.error());
    return r;
}

// Fills the registered fields from an object by key or, if the form allows it, from an array by
// position. Fields are written as they are read, so a failure can leave some outputs already
// changed.
Result<void> Record::done() {
    const std::string expected = "struct " + name_;
    const char c = raw_.doc()[raw_.begin()];
    if (c == '[' && form_ == object_or_array) {
        auto items = raw_.elements();
        if (!items) return err(items.error());
        for (std::size_t k = 0; k < fields_.size(); ++k) {
            if (k >= items->size()) {
                // Goes on instead of stopping, because a required field may still follow and must
                // be reported as missing. The skipped field's output is left alone.
                if (fields_[k].presence == Presence::optional) continue;
                return err(raw_.error_at_end("invalid length " + std::to_string(items->size()) + ", expected " +
                                             expected + " with " + std::to_string(fields_.size()) + " elements"));
            }
            QV_TRY(read_field(fields_[k], (*items)[k]));
        }
        // Checked after the fields are read, so a bad element is reported before a surplus one.
        if (items->size() > fields_.size()) {
            const Raw& extra = (*items)[fields_.size()];
            return err(error_at(raw_.doc(), extra.begin() + 1, "trailing characters"));
        }
        return {};
    }
    if (c != '{') return err(raw_.invalid_type(expected));

    auto members = raw_.members();
    if (!members) return err(members.error());
    std::vector<bool> seen(fields_.size(), false);
    // Points into `*members`, which stays unchanged until the reads below are done.
    std::vector<const Raw*> last(fields_.size(), nullptr);
    for (const RawMember& m : *members) {
        // A key that matches no field falls out of this loop and is ignored.
        for (std::size_t k = 0; k < fields_.size(); ++k) {
            if (fields_[k].key != m.key) continue;
            if (seen[k] && !last_value_wins_)
                return err(error_at(raw_.doc(), m.key_end, "duplicate field `" + m.key + "`"));
            seen[k] = true;
            // When the last value wins, reading waits until all members are seen, so an earlier
            // repeat is not converted and cannot cause an error. Otherwise values are read at
            // once, in text order.
            if (last_value_wins_)
                last[k] = &m.value;
            else
                QV_TRY(read_field(fields_[k], m.value));
            break;
        }
    }
    for (std::size_t k = 0; k < fields_.size(); ++k) {
        // The pointers are all null unless the last value wins, which makes this loop do nothing
        // in the other mode. Here fields are read in registration order.
        if (last[k] != nullptr) QV_TRY(read_field(fields_[k], *last[k]));
    }
    for (std::size_t k = 0; k < fields_.size(); ++k) {
        // Comes after the reads, so a value of the wrong type is reported before a missing field.
        // An absent optional field keeps whatever its output held.
        if (!seen[k] && fields_[k].presence == Presence::required)
            return err(raw_.error_at_end("missing field `" + std::string(fields_[k].key) + "`"));
    }
    return {};
}

}  // namespace quorvex::json
