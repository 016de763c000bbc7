// EXIF orientation from the three containers that carry it.
#include "engine/codec/exif.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(exif) {
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    for (const auto o : {quorvex::engine::orientation_from_tiff(bytes), quorvex::engine::orientation_from_exif(bytes),
                         quorvex::engine::orientation_from_jpeg_app1(bytes)}) {
        if (o) QUORVEX_FUZZ_CHECK(*o >= 1 && *o <= 8);
    }
    return 0;
}
