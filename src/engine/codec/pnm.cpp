/*
 * Reads the PNM family, P1 to P7, and turns its samples into an 8-bit or 16-bit image. The header
 * is parsed byte by byte through a cursor, and the probe and the decoder share that parser, so
 * both apply the same header rules. The parser also yields the offset of the first pixel byte,
 * from which the decoder takes one of three paths: packed bits, decimal text or binary samples.
 * Samples are stretched from 0..maxval to the full range of the output.
 */
#include "engine/codec/pnm.h"

#include <cstring>
#include <string>

namespace quorvex::engine {

namespace {

// Bounds how far the cursor may look, so an endless comment cannot make the parser walk through a
// whole large file one byte at a time.
constexpr std::size_t kMaxHeader = 65536;

// The default maxval of 1 stays in force for P1 and P4, whose headers carry none; it passes the
// range check and selects 8-bit output.
struct Header {
    int kind = 0;  // 1..7
    std::uint64_t width = 0, height = 0, maxval = 1;
    int depth = 1;
    std::uint64_t data_at = 0;  // first byte after the header
};

// Reads bytes through the source one at a time; the header is small.
class Cursor {
public:
    explicit Cursor(ByteSource& s) : s_(s) {}
    // Looks without moving, so repeated calls see the same byte. The end of the source is -1, a
    // value no byte can have, while a failed read is an error.
    Result<int> peek() {
        if (pos_ > kMaxHeader) return err("PNM header is too long");
        std::uint8_t c;
        auto got = s_.read_at(pos_, &c, 1);
        if (!got) return err(got.error());
        return *got ? int{c} : -1;
    }
    void advance() { ++pos_; }
    std::uint64_t pos() const { return pos_; }

private:
    // A reference, so the source must outlive the cursor.
    ByteSource& s_;
    std::uint64_t pos_ = 0;
};

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

Result<void> skip_space_and_comments(Cursor& cur) {
    for (;;) {
        auto c = cur.peek();
        if (!c) return err(c.error());
        if (is_space(*c)) { cur.advance(); continue; }
        // The end of the source also returns success here; the caller then finds no digit and
        // reports that.
        if (*c != '#') return {};
        // Stops on the line end without consuming it; the next round skips it as white space.
        while (*c != '\n' && *c != '\r' && *c != -1) {
            cur.advance();
            c = cur.peek();
            if (!c) return err(c.error());
        }
    }
}

// Leaves the byte after the last digit unread. After the final number, read_header depends on this
// to check the single separator before binary data.
Result<std::uint64_t> read_number(Cursor& cur) {
    QV_TRY(skip_space_and_comments(cur));
    std::uint64_t v = 0;
    int digits = 0;
    for (;;) {
        auto c = cur.peek();
        if (!c) return err(c.error());
        if (*c < '0' || *c > '9') break;
        v = v * 10 + static_cast<std::uint64_t>(*c - '0');
        // Tested after each digit, so v stays far below the 64-bit limit however many digits
        // follow.
        if (v > 0xffffffffu) return err("PNM header number is too large");
        ++digits;
        cur.advance();
    }
    if (!digits) return err("PNM header is invalid: number expected");
    return v;
}

// Consumes the newline but does not return it; a carriage return stays in the text. A last line
// without a newline is an error.
Result<std::string> read_line(Cursor& cur) {
    std::string line;
    for (;;) {
        auto c = cur.peek();
        if (!c) return err(c.error());
        if (*c == -1) return err("PNM header is truncated");
        cur.advance();
        if (*c == '\n') return line;
        if (line.size() > 1024) return err("PAM header line is too long");
        line.push_back(static_cast<char>(*c));
    }
}

// Fields may come in different orders, and a repeated one overrides the earlier value. ENDHDR
// alone ends the loop successfully, after which the four required fields are checked.
Result<Header> read_pam_header(Cursor& cur, Header h) {
    bool have_w = false, have_h = false, have_d = false, have_m = false;
    std::string tupltype;
    for (;;) {
        auto line = read_line(cur);
        if (!line) return err(line.error());
        std::string s = *line;
        while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.pop_back();
        std::size_t i = 0;
        while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
        if (i == s.size() || s[i] == '#') continue;
        const std::size_t key_end = s.find_first_of(" \t", i);
        const std::string key = s.substr(i, key_end == std::string::npos ? std::string::npos : key_end - i);
        // Still starts with the separator, which the next two lines strip: "WIDTH  640" gives the
        // key WIDTH and the value 640.
        std::string value = key_end == std::string::npos ? "" : s.substr(key_end);
        const std::size_t vstart = value.find_first_not_of(" \t");
        value = vstart == std::string::npos ? "" : value.substr(vstart);
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") { tupltype = value; continue; }
        std::uint64_t v = 0;
        // Digits alone and at most ten of them, so stoull below can neither fail to parse nor
        // overflow 64 bits.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 10)
            return err("PAM header has an invalid " + key + " value");
        v = std::stoull(value);
        if (key == "WIDTH") { h.width = v; have_w = true; }
        else if (key == "HEIGHT") { h.height = v; have_h = true; }
        else if (key == "DEPTH") { h.depth = static_cast<int>(std::min<std::uint64_t>(v, 1000)); have_d = true; }
        else if (key == "MAXVAL") { h.maxval = v; have_m = true; }
        else return err("PAM header has an unknown line: " + key);
    }
    if (!have_w || !have_h || !have_d || !have_m) return err("PAM header is missing WIDTH, HEIGHT, DEPTH or MAXVAL");
    // DEPTH was capped at 1000 before its cast to int, so 4294967297 is refused here instead of
    // wrapping to 1. The decoder indexes its layout tables with depth - 1 and relies on this
    // range.
    if (h.depth < 1 || h.depth > 4) return err("PAM image has an unsupported depth");
    h.data_at = cur.pos();
    return h;
}

Result<Header> read_header(ByteSource& src) {
    Cursor cur(src);
    std::uint8_t magic[2];
    QV_TRY(src.read_exact(0, magic, 2, "PNM header is truncated"));
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') return err("Not a PNM file: bad magic number");
    Header h;
    h.kind = magic[1] - '0';
    // read_exact did not move the cursor, so it steps over the two magic bytes here.
    cur.advance();
    cur.advance();
    if (h.kind == 7) {
        auto rest = read_line(cur);  // the end of the "P7" line
        if (!rest) return err(rest.error());
        auto r = read_pam_header(cur, h);
        if (!r) return err(r.error());
        h = *r;
    } else {
        auto w = read_number(cur);
        if (!w) return err(w.error());
        auto ht = read_number(cur);
        if (!ht) return err(ht.error());
        h.width = *w;
        h.height = *ht;
        h.depth = (h.kind == 3 || h.kind == 6) ? 3 : 1;
        if (h.kind != 1 && h.kind != 4) {
            auto m = read_number(cur);
            if (!m) return err(m.error());
            h.maxval = *m;
        }
        // Exactly one white-space byte ends the header of the binary forms.
        auto c = cur.peek();
        if (!c) return err(c.error());
        if (h.kind >= 4 && !is_space(*c)) return err("PNM header is invalid: white space expected");
        // Consumes one byte and no more: a first sample of 10 or 32 looks like white space and
        // would be lost. In the text forms the separator stays, and the sample loop skips it.
        if (h.kind >= 4) cur.advance();
        h.data_at = cur.pos();
    }
    // The decoder divides by maxval and scales into 16 bits, so both ends of this range matter to
    // it.
    if (h.maxval < 1 || h.maxval > 65535) return err("PNM image has an invalid maxval");
    if (h.width == 0 || h.height == 0) return err("The image has a zero width or height");
    return h;
}

}  // namespace

// Reads the header alone, so a file with missing pixel data can still pass the probe.
Result<Dimensions> probe_pnm(ByteSource& src) {
    auto h = read_header(src);
    if (!h) return err(h.error());
    return checked_dimensions(h->width, h->height);
}

Result<RasterImage> decode_pnm(Bytes bytes) {
    MemorySource src(bytes);
    auto hr = read_header(src);
    if (!hr) return err(hr.error());
    const Header h = *hr;
    const bool bitmap = h.kind == 1 || h.kind == 4;
    const bool wide = h.maxval > 255;
    static constexpr Layout k8[4] = {Layout::L8, Layout::LA8, Layout::RGB8, Layout::RGBA8};
    static constexpr Layout k16[4] = {Layout::L16, Layout::LA16, Layout::RGB16, Layout::RGBA16};
    const Layout layout = wide ? k16[h.depth - 1] : k8[h.depth - 1];
    // A PAM header can carry a width of 9999999999, so the size is checked before the products and
    // the 32-bit casts below.
    QV_TRY(check_decode_size(h.width, h.height, layout));
    const std::uint64_t samples = h.width * h.height * static_cast<std::uint64_t>(h.depth);
    // Clamped because subspan must not start beyond the end of the data.
    const Bytes data = bytes.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(h.data_at, bytes.size())));
    const bool ascii = h.kind <= 3;
    if (!ascii) {
        // P4 rows are padded to whole bytes: 10 by 3 pixels need 6 bytes. This check lets the
        // binary loops below index without further tests; surplus bytes are ignored.
        const std::uint64_t need = h.kind == 4 ? (h.width + 7) / 8 * h.height : samples * (wide ? 2 : 1);
        if (data.size() < need) return err("PNM pixel data is truncated");
    }
    auto out = allocate_image(static_cast<std::uint32_t>(h.width), static_cast<std::uint32_t>(h.height), layout);
    if (!out) return err(out.error());
    std::uint8_t* d8 = out->data.data();
    // Rounds to the nearest value by adding half of maxval first: 50 of 100 becomes 12800 / 100 =
    // 128. A maxval of 255 or 65535 leaves samples unchanged.
    auto store = [&](std::uint64_t i, std::uint64_t v) -> Result<void> {
        if (v > h.maxval) return err("PNM sample value is larger than maxval");
        if (wide) {
            const auto s = static_cast<std::uint16_t>((v * 65535 + h.maxval / 2) / h.maxval);
            // Copies the sample in the host's byte order through a byte pointer, without assuming
            // alignment.
            std::memcpy(d8 + i * 2, &s, 2);
        } else {
            d8[i] = static_cast<std::uint8_t>((v * 255 + h.maxval / 2) / h.maxval);
        }
        return {};
    };
    if (h.kind == 4) {
        // Bits run from the highest down, and a set bit is black. With a width of 10, pixel 9 is
        // bit 6 of the row's second byte.
        const std::uint64_t stride = (h.width + 7) / 8;
        for (std::uint64_t y = 0; y < h.height; ++y)
            for (std::uint64_t x = 0; x < h.width; ++x)
                d8[y * h.width + x] = (data[y * stride + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    } else if (ascii) {
        std::size_t p = 0;
        for (std::uint64_t i = 0; i < samples; ++i) {
            while (p < data.size() && (is_space(data[p]) || data[p] == '#')) {
                // Comments are accepted between samples too; the newline that ends one is skipped
                // as white space in the next round.
                if (data[p] == '#')
                    while (p < data.size() && data[p] != '\n') ++p;
                else
                    ++p;
            }
            if (p >= data.size()) return err("PNM pixel data is truncated");
            std::uint64_t v = 0;
            int digits = 0;
            // P1 samples may be written without separators.
            while (p < data.size() && data[p] >= '0' && data[p] <= '9' && (h.kind != 1 || digits == 0)) {
                v = v * 10 + (data[p++] - '0');
                if (v > 65535) return err("PNM sample value is larger than maxval");
                ++digits;
            }
            if (!digits) return err("PNM pixel data is invalid");
            if (bitmap) {
                if (v > 1) return err("PNM sample value is larger than maxval");
                // Bypasses store, which would turn 1 into 255, while in a bitmap 1 means black.
                d8[i] = v ? 0 : 255;
            } else {
                QV_TRY(store(i, v));
            }
        }
    } else {
        for (std::uint64_t i = 0; i < samples; ++i) {
            // Two-byte samples are big-endian in the file. P7 comes through here even with a
            // maxval of 1, so there 1 becomes 255 and is not inverted.
            const std::uint64_t v = wide ? be16(data.data() + i * 2) : data[i];
            QV_TRY(store(i, v));
        }
    }
    RasterImage r;
    r.image = std::move(*out);
    return r;
}

}  // namespace quorvex::engine
