#pragma once

#include "patcher/form_types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The encodings in which a track holds a sector's bytes and its address.

inline constexpr std::size_t DATA_FIELD_NIBBLES = 343; // 342 values and the checksum

// Six-and-two: one 256-byte sector to its 343 data nibbles. `unused_pairs`
// holds the two bit pairs of the field that carry no data: the one of the
// 85th auxiliary value in bits 1-0, the one of the 86th in bits 3-2.
void encode_data_field(std::span<const std::uint8_t, SECTOR_SIZE> sector, std::uint8_t unused_pairs,
                       std::span<std::uint8_t, DATA_FIELD_NIBBLES> nibbles);

// Where the fields that encode_data_field() makes of `before` and of `after`
// (with the same unused pairs) may differ: the places of those nibbles (0 to
// 342), in ascending order, into `places`, and each one's nibble for `after`
// into `nibbles`. Returns how many. Every other nibble is the same in both,
// so a changed sector is written by these alone.
std::size_t changed_data_nibbles(std::span<const std::uint8_t, SECTOR_SIZE> before,
                                 std::span<const std::uint8_t, SECTOR_SIZE> after,
                                 std::uint8_t unused_pairs,
                                 std::span<std::uint16_t, DATA_FIELD_NIBBLES> places,
                                 std::span<std::uint8_t, DATA_FIELD_NIBBLES> nibbles);

// The inverse of encode_data_field(). Returns false when a nibble is not a
// data nibble or the checksum does not match.
bool decode_data_field(std::span<const std::uint8_t, DATA_FIELD_NIBBLES> nibbles,
                       std::span<std::uint8_t, SECTOR_SIZE> sector, std::uint8_t& unused_pairs);

// Four-and-four, the encoding of the address field's values: odd bits first.
std::array<std::uint8_t, 2> encode_4_and_4(std::uint8_t value);
std::uint8_t decode_4_and_4(std::uint8_t first, std::uint8_t second);
