#include "plain_nibbles.hpp"

#if !defined(ZOR_PORTABLE_PATHS_ONLY) && defined(__SSE2__)
#define ZOR_PLAIN_RUN_SSE2 1
#include <emmintrin.h>
#endif

namespace {

template <bool shifted>
std::uint64_t count_portable(const std::uint8_t* bytes, unsigned shift, std::uint64_t first,
                             std::uint64_t most, std::uint32_t& last_two)
{
    std::uint64_t count = first;
    for (; count < most; ++count) {
        const std::uint64_t window = bits_at<shifted>(bytes + 8 * count, shift);
        if (!plain_window(window)) {
            break;
        }
        last_two = static_cast<std::uint32_t>(window & 0xFFFFU);
    }
    return count;
}

#ifdef ZOR_PLAIN_RUN_SSE2

// The last two nibbles of the window in bytes 8h to 8h+7 of `nibbles`.
std::uint32_t last_two_of(__m128i nibbles, int half)
{
    const auto pair = static_cast<std::uint32_t>(half == 0 ? _mm_extract_epi16(nibbles, 3)
                                                           : _mm_extract_epi16(nibbles, 7));
    return (pair & 0xFFU) << 8 | pair >> 8; // the earlier nibble, at the lower address, higher
}

// Two windows a step: the 16 nibbles, each byte shifted into step with the
// top bits of the byte after it, judged at once; then the portable way for a
// last odd window.
template <bool shifted>
std::uint64_t count_sse2(const std::uint8_t* bytes, unsigned shift, std::uint64_t most,
                         std::uint32_t& last_two)
{
    const __m128i d5 = _mm_set1_epi8(static_cast<char>(0xD5));
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i keep_high = _mm_set1_epi8(static_cast<char>((0xFFU << shift) & 0xFFU));
    const __m128i keep_low = _mm_set1_epi8(static_cast<char>(0xFFU >> (8 - shift)));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i down = _mm_cvtsi32_si128(static_cast<int>(8 - shift));
    std::uint64_t count = 0;
    __m128i last_pair = _mm_setzero_si128();
    for (; count + 2 <= most; count += 2) {
        const std::uint8_t* const at = bytes + 8 * count;
        __m128i nibbles = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        if constexpr (shifted) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
            nibbles = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(nibbles, up), keep_high),
                                   _mm_and_si128(_mm_srl_epi16(next, down), keep_low));
        }
        // A byte is wrong when its top bit is clear or it is D5.
        const int wrong = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(nibbles, d5), _mm_xor_si128(nibbles, ones)));
        if (wrong != 0) {
            if ((wrong & 0xFF) == 0) {
                last_two = last_two_of(nibbles, 0);
                return count + 1;
            }
            break;
        }
        last_pair = nibbles;
    }
    if (count != 0) {
        last_two = last_two_of(last_pair, 1);
    }
    if (count + 2 <= most) {
        return count; // stopped at a window that is not plain
    }
    return count_portable<shifted>(bytes, shift, count, most, last_two);
}

#endif

} // namespace

bool plain_run_path_built(PlainRunPath path)
{
#ifdef ZOR_PLAIN_RUN_SSE2
    return path == PlainRunPath::portable || path == PlainRunPath::sse2;
#else
    return path == PlainRunPath::portable;
#endif
}

PlainRunPath plain_run_chosen_path()
{
    return plain_run_path_built(PlainRunPath::sse2) ? PlainRunPath::sse2 : PlainRunPath::portable;
}

std::uint64_t count_plain_windows(PlainRunPath path, std::span<const std::uint8_t> bytes,
                                  unsigned shift, std::uint64_t most, std::uint32_t& last_two)
{
#ifdef ZOR_PLAIN_RUN_SSE2
    if (path == PlainRunPath::sse2) {
        return shift == 0 ? count_sse2<false>(bytes.data(), shift, most, last_two)
                          : count_sse2<true>(bytes.data(), shift, most, last_two);
    }
#else
    (void)path;
#endif
    return shift == 0 ? count_portable<false>(bytes.data(), shift, 0, most, last_two)
                      : count_portable<true>(bytes.data(), shift, 0, most, last_two);
}
