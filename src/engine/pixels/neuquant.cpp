/*
 * Builds a palette by training a line of neurons on sampled pixels, then maps colours to the
 * nearest entry. The constructor does all the training: the neurons are rounded into palette_, and
 * a copy ordered by green goes into sorted_ with green_index_ as its entry table. Lookups just
 * read these arrays, walking outwards from the pixel's green until green alone is further off than
 * the best match. The alpha mode fixes the units of training, sorting and lookup alike, so a
 * change to one must be carried through the others.
 */
#include "engine/pixels/neuquant.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::engine {

namespace {

// Four primes near 500: one of them does not divide the pixel count, so stepping by it
// visits the pixels in a scattered order.
constexpr std::size_t kPrimes[] = {499, 491, 487, 503};
// The learning rate and radius shrink about this many times over a run; integer division can make
// it slightly more.
constexpr int kCycles = 100;
// Learning rates and frequencies in the network's float units (the published integer
// version keeps these in fixed point).
constexpr double kBeta = 1.0 / 1024.0;
// kBeta times kGamma is 1, so a win costs a neuron exactly 1 of bias.
constexpr double kGamma = 1024.0;
// The radius is held in 64ths so that it can shrink by less than one neuron at a time: 2048 (32
// neurons) loses 68 and becomes 1980, which is used as 30.
constexpr int kRadiusBias = 1 << 6;
constexpr int kRadiusDecrease = 30;

struct Neuron {
    double b, g, r, a;
};

// Position in net_ matters during training: neurons with nearby indices are pulled along together,
// so the vector must not be reordered until learning ends.
class Learner {
public:
    // The neurons start as an even, opaque grey ramp: four of them sit at 0, 64, 128 and 192.
    Learner(int n) : net_(n), freq_(n, 1.0 / n), bias_(n, 0.0) {
        for (int i = 0; i < n; ++i) {
            const double v = static_cast<double>(i) * 256.0 / n;
            net_[i] = Neuron{v, v, v, 255.0};
        }
    }

    // Needs at least one pixel, since the first one is read and positions wrap modulo the count;
    // the constructor checks this.
    void learn(const std::uint8_t* rgba, std::size_t pixels, int sample_factor, bool premultiplied) {
        // Premultiplied, a change of opacity shows in all three colours over a background:
        // the contest weighs it so, as the lookup does.
        alpha_weight_ = premultiplied ? 3.0 : 1.0;
        const int n = static_cast<int>(net_.size());
        if (pixels < kPrimes[3]) sample_factor = 1;
        // The division is on integers: a sample_factor of 10 gives 33, so the rate loses 1/33 at
        // each decrease.
        const double alpha_decrease = 30.0 + (sample_factor - 1) / 3;
        std::size_t samples = pixels / static_cast<std::size_t>(sample_factor);
        // A small image is gone through several times: one pass gives each of a few
        // hundred neurons only a handful of lessons.
        if (premultiplied && sample_factor == 1) samples = std::max(samples, std::min<std::size_t>(pixels * 16, 100000));
        std::size_t delta = samples / kCycles;
        if (delta == 0) delta = 1;
        double alpha = 1.0;
        int radius = (n >> 3) * kRadiusBias;
        int rad = radius / kRadiusBias;
        // A radius of 1 reaches no neighbour because the bounds in alter_neighbours are exclusive,
        // so it is treated as 0. Networks under 16 neurons start that way and move just the
        // winner.
        if (rad <= 1) rad = 0;
        set_radius_powers(rad, alpha);

        std::size_t step = kPrimes[3];
        for (std::size_t p : {kPrimes[0], kPrimes[1], kPrimes[2]}) {
            if (pixels % p != 0) {
                step = p;
                break;
            }
        }
        // Images under 503 pixels are read in order.
        if (pixels < kPrimes[3]) step = 1;

        std::size_t pos = 0;
        for (std::size_t i = 0; i < samples;) {
            const std::uint8_t* px = rgba + pos * 4;
            // Premultiplied, a pixel teaches its colour as seen over black: blue 200 at alpha 128
            // is learned as about 100.4, and a clear pixel as black.
            const double weight = premultiplied ? px[3] / 255.0 : 1.0;
            const Neuron s{px[2] * weight, px[1] * weight, px[0] * weight, double(px[3])};
            const int j = contest(s);
            alter_single(alpha, j, s);
            if (rad > 0) alter_neighbours(rad, j, s);
            pos += step;
            if (pos >= pixels) pos %= pixels;
            ++i;
            if (i % delta == 0) {
                alpha -= alpha / alpha_decrease;
                radius -= radius / kRadiusDecrease;
                rad = radius / kRadiusBias;
                if (rad <= 1) rad = 0;
                set_radius_powers(rad, alpha);
            }
        }
    }

    const std::vector<Neuron>& network() const { return net_; }

private:
    // The neuron with the smallest biased distance wins; frequencies and biases move so
    // that rarely winning neurons get a chance.
    int contest(const Neuron& s) {
        double best = std::numeric_limits<double>::max();
        double best_bias = best;
        int best_pos = 0;
        int best_bias_pos = 0;
        for (std::size_t i = 0; i < net_.size(); ++i) {
            const Neuron& n = net_[i];
            const double d = std::fabs(n.b - s.b) + std::fabs(n.g - s.g) + std::fabs(n.r - s.r) +
                             std::fabs(n.a - s.a) * alpha_weight_;
            if (d < best) {
                best = d;
                best_pos = static_cast<int>(i);
            }
            const double biased = d - bias_[i];
            if (biased < best_bias) {
                best_bias = biased;
                best_bias_pos = static_cast<int>(i);
            }
            // Each neuron's frequency decays a little and its bias grows by that same frequency,
            // which makes it easier to choose next time.
            const double beta_freq = freq_[i] * kBeta;
            freq_[i] -= beta_freq;
            bias_[i] += beta_freq * kGamma;
        }
        // The truly nearest neuron pays for the win, while the one returned for training is the
        // nearest after bias. The two can differ.
        freq_[best_pos] += kBeta;
        bias_[best_pos] -= kBeta * kGamma;
        return best_bias_pos;
    }

    // Moves a neuron the fraction alpha of the way to the sample: from 100 towards 200 at 0.25
    // gives 125. At the initial rate of 1 it lands on the sample.
    void alter_single(double alpha, int i, const Neuron& s) {
        Neuron& n = net_[i];
        n.b -= alpha * (n.b - s.b);
        n.g -= alpha * (n.g - s.g);
        n.r -= alpha * (n.r - s.r);
        n.a -= alpha * (n.a - s.a);
    }

    // Pulls the neurons on both sides of the winner, less strongly with distance. Both bounds are
    // exclusive, so a radius of 3 moves offsets 1 and 2, and lo = -1 still lets index 0 move.
    void alter_neighbours(int rad, int i, const Neuron& s) {
        const int n = static_cast<int>(net_.size());
        const int lo = std::max(i - rad, -1);
        const int hi = std::min(i + rad, n);
        int j = i + 1;
        int k = i - 1;
        int m = 1;
        while (j < hi || k > lo) {
            const double a = radius_power_[m++];
            if (j < hi) alter_single(a, j++, s);
            if (k > lo) alter_single(a, k--, s);
        }
    }

    // The pull falls off as a parabola: radius 4 gives alpha times 1, 15/16, 12/16 and 7/16. With
    // radius 0 the loop does not run, so there is no division by zero.
    void set_radius_powers(int rad, double alpha) {
        radius_power_.assign(static_cast<std::size_t>(rad) + 1, 0.0);
        const double r2 = static_cast<double>(rad) * rad;
        for (int i = 0; i < rad; ++i) radius_power_[i] = alpha * ((r2 - double(i) * i) / r2);
    }

    std::vector<Neuron> net_;
    std::vector<double> freq_;
    std::vector<double> bias_;
    std::vector<double> radius_power_;
    double alpha_weight_ = 1.0;
};

// The clamp matters after unweighing: a learned red of 80.4 with alpha rounded to 80 comes back as
// 256.3.
std::uint8_t to_channel(double v) {
    const long r = std::lround(v);
    return static_cast<std::uint8_t>(std::clamp<long>(r, 0, 255));
}

}  // namespace

NeuQuant::NeuQuant(const std::uint8_t* rgba, std::size_t size, int colors, int sample_factor, Alpha alpha)
    : alpha_(alpha) {
    // The palette always gets this many entries, even if the image has fewer colours.
    colors = std::clamp(colors, 2, 256);
    sample_factor = std::clamp(sample_factor, 1, 30);
    Learner learner(colors);
    const std::size_t pixels = size / 4;
    const bool premultiplied = alpha == Alpha::Premultiplied;
    if (pixels > 0) learner.learn(rgba, pixels, sample_factor, premultiplied);

    std::vector<Neuron> net = learner.network();
    // A clear pixel must stay clear: the network's most transparent neuron only nears zero.
    if (premultiplied) {
        bool clear = false;
        // Looks at the full image rather than the training samples, which may have stepped over
        // the clear pixels.
        for (std::size_t i = 0; i < pixels && !clear; ++i) clear = rgba[i * 4 + 3] == 0;
        if (clear) {
            auto lowest = std::min_element(net.begin(), net.end(), [](const Neuron& x, const Neuron& y) { return x.a < y.a; });
            *lowest = Neuron{0, 0, 0, 0};
        }
    }
    palette_.resize(net.size());
    sorted_.resize(net.size());
    for (std::size_t i = 0; i < net.size(); ++i) {
        // Alpha is rounded first and the colour divided by the rounded value, so the stored pair
        // belongs together.
        const auto a = to_channel(net[i].a);
        // Back to straight colour; an entry without opacity has no colour either.
        const double unweigh = !premultiplied ? 1.0 : a == 0 ? 0.0 : 255.0 / a;
        const auto r = to_channel(net[i].r * unweigh), g = to_channel(net[i].g * unweigh),
                   b = to_channel(net[i].b * unweigh);
        palette_[i] = {r, g, b, a};
        // Products are built from the rounded palette, so lookups measure against the colours
        // actually returned. The index survives the sort and leads back to palette_.
        sorted_[i] = premultiplied ? Entry{b * a, g * a, r * a, a * 255, static_cast<int>(i)}
                                   : Entry{b, g, r, a, static_cast<int>(i)};
    }
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const Entry& x, const Entry& y) { return x.g < y.g; });
    // green_index_[g]: the first entry whose green is at least g (or the last entry);
    // a search starts there and spreads both ways until green alone is too far off.
    // Premultiplied, the index goes by green times alpha in steps of 255.
    const int unit = premultiplied ? 255 : 1;
    // One forward pass suffices because both the entries and the green values rise.
    std::size_t pos = 0;
    for (int g = 0; g < 256; ++g) {
        while (pos + 1 < sorted_.size() && sorted_[pos].g < g * unit) ++pos;
        green_index_[g] = static_cast<int>(pos);
    }
}

// The black argument is the difference over black; adding the alpha difference gives it over
// white, and the larger counts. A clear pixel against opaque white differs by 65025 over black and
// 0 over white, so each channel adds 65025.
int NeuQuant::index_of_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    const int pr = r * a, pg = g * a, pb = b * a, pa = a * 255;
    int best_d = std::numeric_limits<int>::max();
    int best = 0;
    const int n = static_cast<int>(sorted_.size());
    auto channel = [](int black, int alphas) { return std::max(std::abs(black), std::abs(black + alphas)); };
    auto consider = [&](const Entry& e) {
        const int alphas = e.a - pa;
        int d = channel(pg - e.g, alphas);
        if (d >= best_d) return;
        d += channel(pb - e.b, alphas);
        if (d >= best_d) return;
        d += channel(pr - e.r, alphas);
        if (d < best_d) {
            best_d = d;
            best = e.index;
        }
    };
    // Both ways from the pixel's green: the green term alone bounds the distance.
    int i = green_index_[std::min(255, (pg + 127) / 255)];
    // The start comes from a rounded green and may be slightly off. An entry on the unexpected
    // side gives a negative green difference, which cannot end the scan, so no candidate is lost.
    int j = i - 1;
    while (i < n || j >= 0) {
        if (i < n) {
            if (sorted_[i].g - pg >= best_d) i = n;
            else consider(sorted_[i++]);
        }
        if (j >= 0) {
            if (pg - sorted_[j].g >= best_d) j = -1;
            else consider(sorted_[j--]);
        }
    }
    return best;
}

// For pixel (100, 100, 100, 255) and opaque greys 98 and 105, the search starts at 105 with
// distance 15, then finds 98 with distance 6. Upwards it stops at green 106 or more. On a tie the
// entry met first stays.
int NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    if (alpha_ == Alpha::Premultiplied) return index_of_premultiplied(r, g, b, a);
    int best_d = std::numeric_limits<int>::max();
    int best = 0;
    const int n = static_cast<int>(sorted_.size());
    int i = green_index_[g];
    int j = i - 1;
    auto consider = [&](const Entry& e, int gdist) {
        int d = gdist + std::abs(e.b - b);
        if (d >= best_d) return;
        d += std::abs(e.r - r);
        if (d >= best_d) return;
        d += std::abs(e.a - a);
        if (d < best_d) {
            best_d = d;
            best = e.index;
        }
    };
    while (i < n || j >= 0) {
        if (i < n) {
            const Entry& e = sorted_[i];
            const int gd = e.g - g;
            // Green only rises from here on, so no later entry on this side can be nearer.
            if (gd >= best_d) {
                i = n;
            } else {
                ++i;
                consider(e, std::abs(gd));
            }
        }
        if (j >= 0) {
            const Entry& e = sorted_[j];
            const int gd = g - e.g;
            if (gd >= best_d) {
                j = -1;
            } else {
                --j;
                consider(e, std::abs(gd));
            }
        }
    }
    return best;
}

// Entries keep network order, so the numbers from index_of address this list and alpha_palette
// alike.
std::vector<std::uint8_t> NeuQuant::rgb_palette() const {
    std::vector<std::uint8_t> out;
    out.reserve(palette_.size() * 3);
    for (const auto& c : palette_) out.insert(out.end(), {c[0], c[1], c[2]});
    return out;
}

std::vector<std::uint8_t> NeuQuant::alpha_palette() const {
    std::vector<std::uint8_t> out;
    out.reserve(palette_.size());
    for (const auto& c : palette_) out.push_back(c[3]);
    return out;
}

}  // namespace quorvex::engine
