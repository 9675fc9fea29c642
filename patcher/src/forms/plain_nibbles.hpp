#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

// Runs of plain nibbles in a bit stream: 64-bit windows that each hold eight
// nibbles end to end (every byte's top bit set), none of them D5, so that a
// search for address prologues takes each window whole. A sector's data
// field is such a run; it is most of a track.

inline constexpr std::uint64_t byte_tops = 0x8080808080808080U;
inline constexpr std::uint64_t byte_ones = 0x0101010101010101U;

// The top bit of each byte of a window (its first bit the highest) that is
// not a plain nibble: its top bit clear, or D5. With the tops set, each byte
// XOR D5 is below 0x80, so subtracting one from each borrows from the top bit
// only where the byte was D5; with a top bit clear the window is not plain
// whatever the borrows do after it.
constexpr std::uint64_t not_plain_bytes(std::uint64_t window)
{
    return (~window | ((window ^ (0xD5 * byte_ones)) - byte_ones)) & byte_tops;
}

// Whether a window is plain.
constexpr bool plain_window(std::uint64_t window)
{
    return not_plain_bytes(window) == 0;
}

// The 64 bits of a track from `at`, the first the highest, shifted on by
// `shift` bits (below 8) into the byte after them.
template <bool shifted> inline std::uint64_t bits_at(const std::uint8_t* at, unsigned shift)
{
    std::uint64_t window = 0;
    std::memcpy(&window, at, sizeof window);
    if constexpr (std::endian::native == std::endian::little) {
        window = __builtin_bswap64(window);
    }
    if constexpr (shifted) {
        window = window << shift | unsigned{at[8]} >> (8 - shift);
    }
    return window;
}

// The ways of counting plain windows: the portable one, a 64-bit word at a
// time, which every build has; and 16 bytes at a time with SSE2, which every
// x86-64 processor has.
enum class PlainRunPath { portable, sse2 };

// Whether this build holds `path`.
bool plain_run_path_built(PlainRunPath path);

// The path that the scan of a track takes.
PlainRunPath plain_run_chosen_path();

// How many plain windows follow one another from the start of `bytes`, at
// most `most`, where each window is the 64 bits from bit `shift` (below 8)
// of its first byte on: window k takes bytes 8k to 8k+7 and, when `shift`
// is not 0, byte 8k+8, which must all lie in `bytes`. When some are plain,
// `last_two` receives the last two nibbles of the last of them, the later
// one in the low byte. `path` must be built.
std::uint64_t count_plain_windows(PlainRunPath path, std::span<const std::uint8_t> bytes,
                                  unsigned shift, std::uint64_t most, std::uint32_t& last_two);
