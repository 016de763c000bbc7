#include "platform/gtk/x11_selection.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/pasteboard.h"

namespace quorvex::platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;

std::string too_large(std::size_t limit) {
    return "the clipboard data is larger than " + std::to_string(limit >> 20) + " MiB";
}

// An unmapped window of its own for each read: an answer that arrives late for an
// abandoned read goes to a window that is gone and can never be taken for the next one.
// Destroying it also tells an owner in the middle of a transfer that nobody is listening.
class Requestor {
public:
    explicit Requestor(Display* dpy) : dpy_(dpy) {
        win_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy, win_, PropertyChangeMask);
    }
    ~Requestor() {
        XDestroyWindow(dpy_, win_);
        XFlush(dpy_);
    }
    Requestor(const Requestor&) = delete;
    Requestor& operator=(const Requestor&) = delete;
    Window id() const { return win_; }

private:
    Display* dpy_;
    Window win_;
};

std::string atom_name(Display* dpy, Atom atom) {
    char* name = atom != None ? XGetAtomName(dpy, atom) : nullptr;
    std::string out = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return out;
}

// Xlib hands 16- and 32-bit items as short and long; they are kept as 2 and 4 bytes.
void append_items(std::string& out, const unsigned char* data, int format, unsigned long n) {
    if (format == 8) {
        out.append(reinterpret_cast<const char*>(data), n);
    } else if (format == 16) {
        const auto* items = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint16_t>(items[i]);
            out.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    } else if (format == 32) {
        const auto* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint32_t>(items[i]);
            out.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
}

struct Piece {
    Atom type = None;  // None: the property is not there
    int format = 0;
    unsigned long items = 0;
};

// Appends the property's value to `out` and deletes it (which, in a transfer, asks the
// owner for the next piece). At most the room left under the bound is fetched, one item
// more to see whether the value goes past it.
Result<Piece> take_property(Display* dpy, Window w, Atom property, std::size_t limit, std::string& out) {
    const std::size_t room = limit - std::min(limit, out.size());
    Atom type = None;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, property, 0, static_cast<long>(room / 4 + 1), True, AnyPropertyType, &type,
                           &format, &n, &after, &data) != Success)
        return err("the clipboard data could not be read");
    if (type == None) {
        if (data != nullptr) XFree(data);
        return Piece{};
    }
    if (after != 0 || n * static_cast<unsigned long>(format / 8) > room) {
        if (data != nullptr) XFree(data);
        XDeleteProperty(dpy, w, property);  // not deleted by the read while something is left
        return err(too_large(limit));
    }
    if (data != nullptr) {
        append_items(out, data, format, n);
        XFree(data);
    }
    return Piece{type, format, n};
}

}  // namespace

X11SelectionReader::X11SelectionReader(const std::string& display_name, std::size_t max_bytes)
    : max_bytes_(max_bytes) {
    dpy_ = XOpenDisplay(display_name.c_str());
    if (dpy_ == nullptr) return;
    property_ = XInternAtom(dpy_, "QUORVEX_SELECTION", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
}

X11SelectionReader::~X11SelectionReader() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

Result<std::optional<SelectionValue>> X11SelectionReader::read(std::string_view selection, std::string_view target) {
    using Answer = std::optional<SelectionValue>;
    std::lock_guard lock(mu_);
    if (dpy_ == nullptr) return err(std::string(kPasteboardUnsupported));
    // Whatever earlier reads left queued belongs to windows that are gone.
    while (XPending(dpy_) > 0) {
        XEvent stale;
        XNextEvent(dpy_, &stale);
    }
    const Atom sel = XInternAtom(dpy_, std::string(selection).c_str(), False);
    const Atom tgt = XInternAtom(dpy_, std::string(target).c_str(), False);
    Requestor req(dpy_);
    XConvertSelection(dpy_, sel, tgt, property_, req.id(), CurrentTime);
    XFlush(dpy_);

    SelectionValue value;
    bool incremental = false;
    bool typed = false;
    auto last_progress = Clock::now();
    for (;;) {
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (!incremental && e.type == SelectionNotify && e.xselection.requestor == req.id() &&
                e.xselection.selection == sel) {
                if (e.xselection.property == None) return Answer();
                auto piece = take_property(dpy_, req.id(), e.xselection.property, max_bytes_, value.bytes);
                if (!piece) return err(piece.error());
                if (piece->type == None) return Answer();
                if (piece->type != incr_) {
                    value.type = atom_name(dpy_, piece->type);
                    value.format = piece->format;
                    return Answer(std::move(value));
                }
                // The INCR value is a lower bound of the size; the owner starts sending
                // once it is deleted, which take_property just did.
                std::uint32_t hint = 0;
                if (value.bytes.size() >= sizeof hint) std::memcpy(&hint, value.bytes.data(), sizeof hint);
                value.bytes.clear();
                if (hint > max_bytes_) return err(too_large(max_bytes_));
                value.bytes.reserve(hint);
                incremental = true;
                last_progress = Clock::now();
                XFlush(dpy_);
            } else if (incremental && e.type == PropertyNotify && e.xproperty.window == req.id() &&
                       e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue) {
                auto piece = take_property(dpy_, req.id(), property_, max_bytes_, value.bytes);
                if (!piece) return err(piece.error());
                if (piece->type == None) continue;  // an event for a piece already taken
                last_progress = Clock::now();
                if (!typed) {
                    value.type = atom_name(dpy_, piece->type);
                    value.format = piece->format;
                    typed = true;
                }
                if (piece->items == 0) return Answer(std::move(value));  // the empty piece ends it
                XFlush(dpy_);
            }
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(last_progress + kIdleLimit - Clock::now()).count();
        if (left <= 0) return err(std::string(kPasteboardTimedOut));
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return err(std::string(kPasteboardTimedOut));
    }
}

Result<std::vector<std::string>> X11SelectionReader::atom_names(const SelectionValue& value) {
    if (value.format != 32) return err("the clipboard's target list is malformed");
    std::vector<Atom> atoms(value.bytes.size() / 4);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        std::uint32_t a = 0;
        std::memcpy(&a, value.bytes.data() + i * 4, 4);
        atoms[i] = a;
    }
    std::lock_guard lock(mu_);
    if (dpy_ == nullptr) return err(std::string(kPasteboardUnsupported));
    std::vector<std::string> out;
    std::vector<char*> names(atoms.size(), nullptr);
    if (!atoms.empty() &&
        XGetAtomNames(dpy_, atoms.data(), static_cast<int>(atoms.size()), names.data()) != 0) {
        for (char* n : names) {
            out.emplace_back(n != nullptr ? n : "");
            if (n != nullptr) XFree(n);
        }
    } else {
        // One atom the server does not know fails the whole batch: name them one by one.
        for (Atom a : atoms)
            if (a != None) out.push_back(atom_name(dpy_, a));
    }
    std::erase(out, std::string());
    return out;
}

}  // namespace quorvex::platform::gtk
