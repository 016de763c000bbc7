/*
 * Puts data on the desktop clipboard, reads it back and tells who owns it. A write hands GTK a
 * fixed set of entries on the main thread, and GTK then asks for their bytes one target at a time
 * until the contents are replaced. Reads go through a separate X11 reader and are refused on the
 * main thread, because that thread's loop must be free to serve this process's own copy; listing
 * targets, fetching bytes and decoding pictures all build on that one read. Each change of owner
 * raises a counter and then calls the listener. Without a display the clipboard pointer stays null
 * and reads and writes report an error.
 */
#include "platform/gtk/pasteboard_gtk.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <gdk/gdkx.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/rt.h"

namespace quorvex::platform::gtk {

namespace {

// What one write offers: every target served from the same immutable entries.
struct Offer {
    std::vector<PasteboardEntry> entries;
};

// `index` is the number write gave the target, its position in the entries. Beyond the end nothing
// is set, so the requester gets no data. The 8 is the unit size in bits: the data is passed as
// plain bytes.
void serve_target(GtkClipboard*, GtkSelectionData* data, guint index, gpointer user) {
    const auto* offer = static_cast<const Offer*>(user);
    if (index >= offer->entries.size()) return;
    const auto& e = offer->entries[index];
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(e.bytes.data()), static_cast<gint>(e.bytes.size()));
}

// GTK calls this when the contents are replaced or cleared; it ends the life of the offer that
// write released.
void drop_offer(GtkClipboard*, gpointer user) { delete static_cast<Offer*>(user); }

void owner_change(GtkClipboard*, GdkEvent*, gpointer self) { static_cast<GtkPasteboard*>(self)->owner_changed(); }

// Targets that belong to the selection protocol and carry no content a user copied.
bool meta_target(std::string_view t) {
    return t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE" || t == "SAVE_TARGETS" || t == "DELETE";
}

// Decodes with the loader of `mime`; RGBA rows without padding.
Result<PasteboardPixels> decode(const std::string& mime, std::string_view bytes) {
    const auto fail = [] { return err(std::string(kPasteboardNotConverted)); };
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(mime.c_str(), nullptr);
    // No loader for this type: the same error as for data that cannot be decoded.
    if (loader == nullptr) return fail();
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                                 nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;  // always, even after a failed write
    // The loader owns this pixbuf. The copy with alpha is therefore made before the loader is
    // released.
    GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // Gives a new pixbuf with four channels whatever the source had; FALSE means that no colour is
    // turned transparent.
    GdkPixbuf* rgba = decoded != nullptr ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
    g_object_unref(loader);
    if (rgba == nullptr) return fail();
    PasteboardPixels out;
    out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    // Bytes of real pixels in a row, 12 for a width of 3. The stride may be larger, so rows are
    // copied one by one. The cast keeps the product out of 32-bit arithmetic.
    const std::size_t row = std::size_t(out.width) * 4;
    out.rgba.reserve(row * out.height);
    for (std::uint32_t y = 0; y < out.height; ++y)
        out.rgba.append(reinterpret_cast<const char*>(px) + std::size_t(y) * stride, row);
    g_object_unref(rgba);
    return out;
}

// Asks the X server which process owns the selection's window. No X11 display, no owner, a failed
// query and an owner without a known process id all give an empty result.
std::optional<pid_t> selection_owner_pid() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    Window w = XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False));
    if (w == None) return std::nullopt;
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy, 1, &spec, &n, &ids) != Success) return std::nullopt;
    std::optional<pid_t> pid;
    // Takes the first positive id; a value that carries no process id is passed over. The list is
    // freed only after the loop has read it.
    for (long i = 0; i < n && !pid; ++i) {
        const pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) pid = p;
    }
    XResClientIdsDestroy(n, ids);
    return pid;
}

}  // namespace

GtkPasteboard::GtkPasteboard(std::size_t max_read_bytes) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    // On another kind of display there is no reader: writing still works, while read reports the
    // clipboard as unsupported.
    if (GDK_IS_X11_DISPLAY(display))
        reader_ = std::make_unique<X11SelectionReader>(DisplayString(gdk_x11_display_get_xdisplay(display)),
                                                       max_read_bytes);
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    owner_handler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(owner_change), this);
    // The types GdkPixbuf can load are collected once, for pixels to choose from. Only the list
    // itself is freed, as the formats belong to the library.
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f != nullptr; f = f->next) {
        gchar** types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(f->data));
        for (gchar** t = types; t != nullptr && *t != nullptr; ++t) pixbuf_types_.emplace(*t);
        g_strfreev(types);
    }
    g_slist_free(formats);
}

GtkPasteboard::~GtkPasteboard() {
    // The clipboard object belongs to GTK and outlives this one, so a handler left connected would
    // be called with a dead pointer.
    if (clipboard_ != nullptr && owner_handler_ != 0) g_signal_handler_disconnect(clipboard_, owner_handler_);
}

void GtkPasteboard::store() {
    if (clipboard_ != nullptr) gtk_clipboard_store(clipboard_);  // a no-op once another owner took over
}

Result<void> GtkPasteboard::write(std::vector<PasteboardEntry> entries) {
    if (clipboard_ == nullptr) return err(std::string(kPasteboardUnsupported));
    if (entries.empty()) return err("nothing to write to the clipboard");
    // Prepared here; only the hand-over runs on the main thread.
    auto offer = std::make_unique<Offer>(Offer{std::move(entries)});
    // The target names point into the offer's entries, and each number is the index that
    // serve_target gets back.
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < offer->entries.size(); ++i)
        targets.push_back({const_cast<gchar*>(offer->entries[i].target.c_str()), 0, static_cast<guint>(i)});
    GtkClipboard* clipboard = clipboard_;
    // Capturing locals by reference works because get() waits here until the task has run.
    return rt::run_on_main([clipboard, &targets, &offer]() -> Result<void> {
               // The offer stays with the unique_ptr until GTK has accepted it, so a refusal frees
               // it here and success leaves it to drop_offer.
               Offer* raw = offer.get();
               if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()),
                                                &serve_target, &drop_offer, raw))
                   return err("the clipboard refused the new contents");
               (void)offer.release();  // freed by drop_offer
               // A null list allows every target to be stored, so that the contents can outlast
               // the process after store().
               gtk_clipboard_set_can_store(clipboard, nullptr, 0);
               return {};
           })
        .get();
}

// GTK copies the text and offers it under its text targets. Unlike an empty list in write, an
// empty text is accepted.
Result<void> GtkPasteboard::write_text(std::string_view text) {
    if (clipboard_ == nullptr) return err(std::string(kPasteboardUnsupported));
    GtkClipboard* clipboard = clipboard_;
    return rt::run_on_main([clipboard, t = std::string(text)]() -> Result<void> {
               gtk_clipboard_set_text(clipboard, t.data(), static_cast<gint>(t.size()));
               gtk_clipboard_set_can_store(clipboard, nullptr, 0);
               return {};
           })
        .get();
}

void GtkPasteboard::owner_changed() {
    // Raised before the listener runs, so a listener that asks for change_count sees the new
    // number.
    count_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(listener_mu_);
    // Called with the lock held: a listener must not call set_change_listener, which takes the
    // same lock. In return, a replaced listener is no longer running once that call returns.
    if (listener_) listener_();
}

bool GtkPasteboard::set_change_listener(std::function<void()> listener) {
    // GTK tells of every new owner (XFixes selection events): the count moves only then.
    if (clipboard_ == nullptr) return false;
    std::lock_guard lock(listener_mu_);
    listener_ = std::move(listener);
    return true;
}

// Empty means that there is no clipboard to watch, which differs from a count that has not moved.
// Only a difference between two counts has a meaning.
std::optional<std::uint64_t> GtkPasteboard::change_count() {
    if (clipboard_ == nullptr) return std::nullopt;
    return count_.load(std::memory_order_relaxed);
}

// Three outcomes: an error, an empty optional when there is no value for the target, or the value.
Result<std::optional<SelectionValue>> GtkPasteboard::read(std::string_view target) {
    if (clipboard_ == nullptr || !reader_) return err(std::string(kPasteboardUnsupported));
    // Our own copy is served by the main loop: waiting for it there could only time out.
    if (rt::on_main_thread()) return err("clipboard reads cannot wait on the main thread");
    return reader_->read("CLIPBOARD", target);
}

Result<std::vector<std::string>> GtkPasteboard::targets() {
    auto value = read("TARGETS");
    if (!value) return err(value.error());
    // No answer to TARGETS counts as a clipboard that offers nothing, not as a failure.
    if (!*value) return std::vector<std::string>();
    auto names = reader_->atom_names(**value);
    if (!names) return err(names.error());
    std::erase_if(*names, [](const std::string& t) { return meta_target(t); });
    return names;
}

Result<std::optional<std::string>> GtkPasteboard::contents(std::string_view target) {
    auto value = read(target);
    if (!value) return err(value.error());
    if (!*value) return std::optional<std::string>();
    return std::optional<std::string>((*value)->bytes.view());
}

// Hands out the bytes without copying them. The view is valid only during `use`, because the value
// dies with this function. False means that `use` was not called.
Result<bool> GtkPasteboard::use_contents(std::string_view target, const std::function<void(std::string_view)>& use) {
    auto value = read(target);
    if (!value) return err(value.error());
    if (!*value) return false;
    use((*value)->bytes.view());
    return true;
}

Result<std::optional<PasteboardPixels>> GtkPasteboard::pixels() {
    // Not gtk_clipboard_request_image: it only ever asks for four formats.
    auto offered = targets();
    if (!offered) return err(offered.error());
    // The first offered type with a loader decides, in the owner's order; if it fails, no later
    // one is tried. For text/html, image/png, image/bmp that is image/png.
    for (const auto& t : *offered) {
        if (pixbuf_types_.find(t) == pixbuf_types_.end()) continue;
        std::optional<Result<PasteboardPixels>> decoded;
        auto found = use_contents(t, [&](std::string_view bytes) { decoded = decode(t, bytes); });
        if (!found) return err(found.error());
        // The type was listed but has no value now, for instance because the owner changed between
        // the two reads. Past this check the callback has run and `decoded` is filled.
        if (!*found) return err(std::string(kPasteboardNotConverted));
        if (!*decoded) return err(decoded->error());
        return std::optional<PasteboardPixels>(std::move(**decoded));
    }
    // Nothing offered is a picture: an empty result, not an error.
    return std::optional<PasteboardPixels>();
}

Result<std::optional<PasteboardOwner>> GtkPasteboard::owner() {
    if (clipboard_ == nullptr) return err(std::string(kPasteboardUnsupported));
    // Xlib on GDK's connection: main thread only.
    auto pid = rt::run_on_main([] { return Result<std::optional<pid_t>>(selection_owner_pid()); }).get();
    if (!pid) return err(pid.error());
    if (!*pid) return std::optional<PasteboardOwner>();
    const std::string proc = "/proc/" + std::to_string(**pid);
    PasteboardOwner o;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    // The link cannot be read for every process, for example another user's; the name from comm
    // may then be all there is. If both are empty, the owner is reported as unknown.
    if (!ec) o.exe = exe.string();
    std::ifstream comm(proc + "/comm");
    std::getline(comm, o.name);
    if (o.exe.empty() && o.name.empty()) return std::optional<PasteboardOwner>();
    return std::optional<PasteboardOwner>(std::move(o));
}

}  // namespace quorvex::platform::gtk
