#include "crc32.hpp"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

constexpr std::uint32_t crc_polynomial = 0xEDB88320U;

// The product of two polynomials modulo the CRC's, bits reflected as the CRC
// keeps them (bit 31 is x^0).
constexpr std::uint32_t multiply_modulo(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t m = 1U << 31; m != 0; m >>= 1) {
        if ((a & m) != 0) {
            product ^= b;
        }
        b = (b & 1U) != 0 ? (b >> 1) ^ crc_polynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the CRC's polynomial, for k = 0 to 63.
constexpr std::array<std::uint32_t, 64> make_squares()
{
    std::array<std::uint32_t, 64> squares{};
    std::uint32_t power = 1U << 30; // x^1
    for (std::uint32_t& square : squares) {
        square = power;
        power = multiply_modulo(power, power);
    }
    return squares;
}
constexpr std::array<std::uint32_t, 64> squares = make_squares();

// x^(8 * bytes) modulo the polynomial: what `bytes` zero bytes after a
// stretch of a message make of that stretch's share of the CRC.
std::uint32_t shift_by_bytes(std::uint64_t bytes)
{
    std::uint32_t power = 1U << 31; // x^0
    for (std::size_t k = 3; bytes != 0 && k < squares.size(); bytes >>= 1, ++k) {
        if ((bytes & 1U) != 0) {
            power = multiply_modulo(squares[k], power);
        }
    }
    return power;
}

} // namespace

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
        crc = crc_table[(crc ^ byte) & 0xFFU] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFU;
}

std::uint32_t crc32_change(std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after, std::uint64_t bytes_after)
{
    // The CRC is linear but for its start and end values, which two messages
    // of one length share: the change is the bare CRC of the difference.
    std::uint32_t difference = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        difference = crc_table[(difference ^ before[i] ^ after[i]) & 0xFFU] ^ (difference >> 8);
    }
    return multiply_modulo(shift_by_bytes(bytes_after), difference);
}
