// Premultiplying and un-premultiplying 48 MB of pixels with the exact rounding, against
// memcpy of the same bytes.
//
//   speed: one premultiply and one un-premultiply of 4000 × 3000 pixels, source to a separate
//          block as the show command and the serial form do it, against one memcpy of the
//          48 MB; target: at least 0.25 × memcpy's speed (a median round of both conversions
//          takes at most 4 × a median memcpy).
// Measured on pixels of random colour and alpha, where no pixel takes a short way, and for
// reference on an opaque photograph, where every pixel does, and with the portable code.

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "platform/graphics/alpha.h"

namespace {

constexpr std::size_t kPixels = 4000 * 3000;
constexpr std::size_t kBytes = 4 * kPixels;
constexpr int kRounds = 11;

using Kernel = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

struct Figures {
    double copy, premultiply, unpremultiply;
};

// Blocks touched once before they are timed: page faults are no part of either side.
std::unique_ptr<std::uint8_t[]> block() {
    auto b = std::make_unique_for_overwrite<std::uint8_t[]>(kBytes);
    std::memset(b.get(), 0, kBytes);
    return b;
}

Figures measure(const std::uint8_t* source, Kernel premultiply, Kernel unpremultiply) {
    const auto copy = block();
    const auto premultiplied = block();
    const auto back = block();
    std::vector<double> copies, pre, un;
    // Rounds of ours and of memcpy take turns, so that a busy spell of the machine falls on
    // both alike.
    for (int round = 0; round < kRounds; ++round) {
        auto start = bench::Clock::now();
        std::memcpy(copy.get(), source, kBytes);
        copies.push_back(bench::secondsSince(start));
        start = bench::Clock::now();
        premultiply(source, premultiplied.get(), kPixels);
        pre.push_back(bench::secondsSince(start));
        start = bench::Clock::now();
        unpremultiply(premultiplied.get(), back.get(), kPixels);
        un.push_back(bench::secondsSince(start));
    }
    if (copy[kBytes / 2] != source[kBytes / 2]) std::printf("(memcpy went missing)\n");
    return {bench::median(copies), bench::median(pre), bench::median(un)};
}

double gbPerSecond(double seconds) {
    return kBytes / seconds / 1e9;
}

void report(const char* name, const Figures& f) {
    std::printf("%s\n", name);
    std::printf("  memcpy          %7.2f ms  %6.2f GB/s\n", f.copy * 1e3, gbPerSecond(f.copy));
    std::printf("  premultiply     %7.2f ms  %6.2f GB/s\n", f.premultiply * 1e3,
                gbPerSecond(f.premultiply));
    std::printf("  un-premultiply  %7.2f ms  %6.2f GB/s\n", f.unpremultiply * 1e3,
                gbPerSecond(f.unpremultiply));
    std::printf("  both            %7.2f ms  %6.2f x memcpy's speed\n",
                (f.premultiply + f.unpremultiply) * 1e3,
                f.copy / (f.premultiply + f.unpremultiply));
}

}  // namespace

int main() {
    const auto random = block();
    std::mt19937 generator(2024);
    for (std::size_t i = 0; i < kBytes; i += 4) {
        const std::uint32_t v = generator();
        std::memcpy(random.get() + i, &v, 4);
    }
    const auto photograph = block();
    for (std::size_t i = 0; i < kPixels; ++i) {
        const std::size_t x = i % 4000, y = i / 4000;
        const std::uint8_t p[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                   static_cast<std::uint8_t>(x ^ y), 255};
        std::memcpy(photograph.get() + 4 * i, p, 4);
    }

    std::printf("48 MB (4000 x 3000 pixels), median of %d rounds taking turns; kernel: %s\n",
                kRounds, graphics::AlphaKernelName());
    const Figures worst = measure(random.get(), graphics::Premultiply, graphics::Unpremultiply);
    report("random colour and alpha", worst);
    report("opaque photograph",
           measure(photograph.get(), graphics::Premultiply, graphics::Unpremultiply));
    report("random colour and alpha, portable code",
           measure(random.get(), graphics::PremultiplyScalar, graphics::UnpremultiplyScalar));

    const double ratio = worst.copy / (worst.premultiply + worst.unpremultiply);
    std::printf("target: both at least 0.25 x memcpy's speed on random alpha: %s\n",
                ratio >= 0.25 ? "met" : "MISSED");
    return ratio >= 0.25 ? 0 : 2;
}
