// Fixed-width integers in both byte orders: every width writes exactly its own bytes, in order.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>

#include "wire/coding.h"

namespace wire {
namespace {

constexpr std::uint64_t kValue = 0x0102030405060708;

// The N low bytes of kValue written both ways into a buffer with a guard byte on either side,
// checked byte by byte and read back.
template <std::size_t N>
void checkWidth() {
    SCOPED_TRACE(N);
    const std::uint64_t low = N == 8 ? kValue : kValue & ((std::uint64_t{1} << (8 * N)) - 1);
    std::array<unsigned char, N + 2> big{};
    std::array<unsigned char, N + 2> little{};
    big.fill(0xEE);
    little.fill(0xEE);
    putBigEndian<N>(big.data() + 1, kValue);
    putLittleEndian<N>(little.data() + 1, kValue);
    EXPECT_EQ(big.front(), 0xEE);
    EXPECT_EQ(big.back(), 0xEE);
    EXPECT_EQ(little.front(), 0xEE);
    EXPECT_EQ(little.back(), 0xEE);
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(big[1 + i], 8 - N + 1 + i) << "byte " << i;
        EXPECT_EQ(little[1 + i], 8 - i) << "byte " << i;
    }
    EXPECT_EQ(getBigEndian<N>(big.data() + 1), low);
    EXPECT_EQ(getLittleEndian<N>(little.data() + 1), low);
}

TEST(Coding, EveryWidthWritesItsLowBytesInItsOrderAndReadsThemBack) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (checkWidth<I + 1>(), ...);
    }
    (std::make_index_sequence<8>{});
}

TEST(Coding, NamedWidthsKeepTheHighBitsAndTheSign) {
    unsigned char b[4];
    putBig32(b, 0xFEDCBA98);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[3], 0x98);
    EXPECT_EQ(getBig32(b), 0xFEDCBA98u);

    putLittle32(b, static_cast<std::uint32_t>(-2));
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[3], 0xFF);
    EXPECT_EQ(getLittleSigned32(b), -2);
    EXPECT_EQ(getLittle32(b), 0xFFFFFFFEu);

    putLittle16(b, 0xBEEF);
    EXPECT_EQ(b[0], 0xEF);
    EXPECT_EQ(b[1], 0xBE);
    EXPECT_EQ(getLittle16(b), 0xBEEF);
}

}  // namespace
}  // namespace wire
