#pragma once

#include <cstdint>
#include <span>

// The common CRC-32 (reflected polynomial 0xEDB88320), as a bit-stream image
// stores it over its chunks. It is computed by the fastest way the processor
// offers, chosen when the program runs; every way gives the same values.

// The CRC-32 of `bytes`.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

// What replacing the bytes `before` of a message by `after` (as long), with
// `bytes_after` more bytes of the message behind them, does to its CRC-32:
// the new CRC is the old one XOR this value. So a few changed bytes update
// the CRC of a whole file without reading it again.
std::uint32_t crc32_change(std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after, std::uint64_t bytes_after);

// The ways of computing the CRC: the portable one that every build has
// (slicing by 20 bytes), carry-less multiplication folding on x86-64 (in the
// instructions' first encoding, and in that of AVX, which needs fewer of
// them), and the CRC32 instructions of 64-bit ARM.
enum class Crc32Path { portable, carry_less_multiply, carry_less_multiply_avx, arm_crc32 };

// Whether this build holds `path` and this processor can run it.
bool crc32_path_runs_here(Crc32Path path);

// The path that crc32_of() and crc32_change() take on this processor.
Crc32Path crc32_chosen_path();

// The CRC register after `bytes`, from `state`, by `path`, which must run
// here: crc32_of(b) is ~crc32_register(path, ~0U, b). For the tests and the
// benchmark, which hold every path to the same values.
std::uint32_t crc32_register(Crc32Path path, std::uint32_t state,
                             std::span<const std::uint8_t> bytes);
