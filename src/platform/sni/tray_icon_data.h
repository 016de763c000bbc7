// The icon files, compiled in from config/icons/ (see cmake/deps/tray.cmake).
#pragma once

#include <cstddef>

namespace quorvex::platform::sni {

extern const unsigned char kTrayLightPng[];
extern const std::size_t kTrayLightPngSize;
extern const unsigned char kTrayDarkPng[];
extern const std::size_t kTrayDarkPngSize;

}  // namespace quorvex::platform::sni
