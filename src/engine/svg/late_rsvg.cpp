// librsvg and the cairo it draws with, opened on the first SVG (common/late_library.h).
#include <cairo.h>
#include <librsvg/rsvg.h>

#include "common/late_library.h"

// Entries give the library, return type, function, parameters and the argument names to pass on,
// and cover the librsvg and cairo functions that svg.cpp calls. The headers included above declare
// the same functions, so the types here have to agree with them, and the last list has to repeat
// the parameter names in the same order. GLib and GIO calls in svg.cpp, such as g_object_unref,
// have no entry. Another librsvg or cairo function used there needs its own entry to be opened
// late like these.
QUORVEX_LATE(QUORVEX_SONAME_RSVG, void, rsvg_handle_get_intrinsic_dimensions,
             (RsvgHandle* a, gboolean* b, RsvgLength* c, gboolean* d, RsvgLength* e, gboolean* f, RsvgRectangle* g),
             (a, b, c, d, e, f, g))
QUORVEX_LATE(QUORVEX_SONAME_RSVG, RsvgHandle*, rsvg_handle_new_from_stream_sync,
             (GInputStream* a, GFile* b, RsvgHandleFlags c, GCancellable* d, GError** e), (a, b, c, d, e))
QUORVEX_LATE(QUORVEX_SONAME_RSVG, gboolean, rsvg_handle_render_document,
             (RsvgHandle* a, cairo_t* b, const RsvgRectangle* c, GError** d), (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_RSVG, void, rsvg_handle_set_dpi, (RsvgHandle* a, double b), (a, b))

QUORVEX_LATE(QUORVEX_SONAME_CAIRO, cairo_t*, cairo_create, (cairo_surface_t* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, void, cairo_destroy, (cairo_t* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, int, cairo_format_stride_for_width, (cairo_format_t a, int b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, cairo_surface_t*, cairo_image_surface_create_for_data,
             (unsigned char* a, cairo_format_t b, int c, int d, int e), (a, b, c, d, e))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, cairo_status_t, cairo_status, (cairo_t* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, void, cairo_surface_destroy, (cairo_surface_t* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, void, cairo_surface_flush, (cairo_surface_t* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CAIRO, cairo_status_t, cairo_surface_status, (cairo_surface_t* a), (a))
