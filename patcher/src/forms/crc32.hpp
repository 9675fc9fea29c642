#pragma once

#include <cstdint>
#include <span>

// The common CRC-32 (reflected polynomial 0xEDB88320), as a bit-stream image
// stores it over its chunks.

// The CRC-32 of `bytes`.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

// What replacing the bytes `before` of a message by `after` (as long), with
// `bytes_after` more bytes of the message behind them, does to its CRC-32:
// the new CRC is the old one XOR this value. So a few changed bytes update
// the CRC of a whole file without reading it again.
std::uint32_t crc32_change(std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after, std::uint64_t bytes_after);
