// libheif, opened on the first HEIF image (common/late_library.h).
#include <libheif/heif.h>

#include "common/late_library.h"

// Gives one QUORVEX_LATE entry to each libheif function listed, all under the library name
// QUORVEX_SONAME_HEIF. An entry holds the return type, the function name, the typed parameter list
// and the same parameters as bare names, so the last two lists must agree in number and order; a
// function without parameters has two empty pairs. The signatures are spelled by hand and have to
// match those in heif.h. In use, a context reads the file's bytes without copying them, so the
// bytes must outlive it; it yields a primary image handle, which decodes to an image whose planes
// can be read. Image, handle and context each have their own release function here.
QUORVEX_LATE(QUORVEX_SONAME_HEIF, struct heif_context*, heif_context_alloc, (), ())
QUORVEX_LATE(QUORVEX_SONAME_HEIF, void, heif_context_free, (struct heif_context* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, struct heif_error, heif_context_get_primary_image_handle,
             (struct heif_context* a, struct heif_image_handle** b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, struct heif_error, heif_context_read_from_memory_without_copy,
             (struct heif_context* a, const void* b, size_t c, const struct heif_reading_options* d), (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, void, heif_context_set_maximum_image_size_limit, (struct heif_context* a, int b),
             (a, b))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, struct heif_error, heif_decode_image,
             (const struct heif_image_handle* a, struct heif_image** b, enum heif_colorspace c, enum heif_chroma d,
              const struct heif_decoding_options* e),
             (a, b, c, d, e))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, struct heif_decoding_options*, heif_decoding_options_alloc, (), ())
QUORVEX_LATE(QUORVEX_SONAME_HEIF, void, heif_decoding_options_free, (struct heif_decoding_options* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_get_height, (const struct heif_image* a, enum heif_channel b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, const uint8_t*, heif_image_get_plane_readonly,
             (const struct heif_image* a, enum heif_channel b, int* c), (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_get_width, (const struct heif_image* a, enum heif_channel b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_handle_get_height, (const struct heif_image_handle* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_handle_get_ispe_height, (const struct heif_image_handle* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_handle_get_ispe_width, (const struct heif_image_handle* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, struct heif_error, heif_image_handle_get_nclx_color_profile,
             (const struct heif_image_handle* a, struct heif_color_profile_nclx** b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, struct heif_error, heif_image_handle_get_raw_color_profile,
             (const struct heif_image_handle* a, void* b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, size_t, heif_image_handle_get_raw_color_profile_size,
             (const struct heif_image_handle* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_handle_get_width, (const struct heif_image_handle* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_handle_has_alpha_channel, (const struct heif_image_handle* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, int, heif_image_handle_is_premultiplied_alpha, (const struct heif_image_handle* a),
             (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, void, heif_image_handle_release, (const struct heif_image_handle* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, void, heif_image_release, (const struct heif_image* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_HEIF, void, heif_nclx_color_profile_free, (struct heif_color_profile_nclx* a), (a))
