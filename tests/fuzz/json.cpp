// The strict JSON reader: a text it accepts is written back as JSON that reads the same.
#include "common/json.h"
#include "fuzz_target.h"

namespace json = quorvex::json;

QUORVEX_FUZZ_TARGET(json) {
    const auto text = quorvex::fuzz::text_of(data, size);
    const auto raw = json::Raw::parse(text);
    auto value = json::parse(text);
    QUORVEX_FUZZ_CHECK(raw.ok() == value.ok());
    if (!value.ok()) return 0;
    const std::string written = json::write(*value);
    auto again = json::parse(written);
    QUORVEX_FUZZ_CHECK(again.ok());
    QUORVEX_FUZZ_CHECK(json::write(*again) == written);
    return 0;
}
