// NeuQuant colour quantisation (Dekker's Kohonen network) over four channels: blue, green,
// red and alpha. Learns a palette of `colors` entries from RGBA pixels and maps pixels to
// it with the network's own green-keyed index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex::engine {

class NeuQuant {
public:
    // How opacity counts. Straight: alpha is one more channel beside the colour. Premultiplied:
    // the network learns colour weighed by its opacity, and the lookup measures how far a
    // colour is seen over black and over white, so a soft edge keeps its opacity.
    enum class Alpha { Straight, Premultiplied };

    // rgba: packed 8-bit RGBA, size a multiple of 4 (at least one pixel).
    // colors is held to 2..256, sample_factor to 1..30 (1 = every pixel, best quality).
    NeuQuant(const std::uint8_t* rgba, std::size_t size, int colors, int sample_factor,
             Alpha alpha = Alpha::Straight);

    int size() const { return static_cast<int>(palette_.size()); }
    // Palette entry i as R, G, B, A, in network order.
    const std::array<std::uint8_t, 4>& color(int i) const { return palette_[i]; }
    // Index of the nearest palette entry (sum of absolute channel differences; premultiplied,
    // the larger of the differences over black and over white).
    int index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const;
    int index_of(const std::uint8_t* rgba) const { return index_of(rgba[0], rgba[1], rgba[2], rgba[3]); }

    // Palette as RGB triples, and as the alpha of every entry.
    std::vector<std::uint8_t> rgb_palette() const;
    std::vector<std::uint8_t> alpha_palette() const;

private:
    struct Entry {
        int b, g, r, a;  // premultiplied: colour times alpha, alpha times 255
        int index;       // position in the palette
    };
    int index_of_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const;

    Alpha alpha_ = Alpha::Straight;
    std::vector<std::array<std::uint8_t, 4>> palette_;
    std::vector<Entry> sorted_;         // sorted by green
    std::array<int, 256> green_index_;  // first sorted entry for each green value
};

}  // namespace quorvex::engine
