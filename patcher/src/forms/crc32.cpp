#include "crc32.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#if !defined(ZOR_PORTABLE_PATHS_ONLY) && defined(__x86_64__)
#define ZOR_CRC32_CARRY_LESS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#if !defined(ZOR_PORTABLE_PATHS_ONLY) && defined(__aarch64__) && defined(__linux__)                \
    && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZOR_CRC32_ARM 1
#include <arm_acle.h>
#include <cstring>
#include <sys/auxv.h>
#endif

namespace {

constexpr std::uint32_t crc_polynomial = 0xEDB88320U;

// Slicing by 20: table k holds what a byte does to the CRC with k zero bytes
// after it, so that one step takes 20 bytes with 20 independent lookups.
// The register meets the first four bytes of a step and the next step waits
// for it: longer steps pay that chain less often, and 20 tables of 1 KB still
// sit in a first-level data cache.
constexpr std::size_t slice_bytes = 20;
using SliceTables = std::array<std::array<std::uint32_t, 256>, slice_bytes>;

constexpr SliceTables make_slice_tables()
{
    SliceTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) != 0 ? crc_polynomial ^ (c >> 1) : c >> 1;
        }
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < slice_bytes; ++k) {
        for (std::size_t n = 0; n < 256; ++n) {
            const std::uint32_t before = tables[k - 1][n];
            tables[k][n] = (before >> 8) ^ tables[0][before & 0xFFU];
        }
    }
    return tables;
}
constexpr SliceTables slice_tables = make_slice_tables();

// Four bytes as the CRC takes them, the first the lowest, on any processor
// (compilers make it one load, byte-swapped where the processor is big-endian).
std::uint32_t little_endian_u32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
           | static_cast<std::uint32_t>(bytes[2]) << 16
           | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The register after the slice_bytes bytes at `at`, from `state`. Only the
// first four bytes meet the register, read as one word; the others index
// their tables straight from memory, a load each and no shift or mask (the
// cheapest way to a byte, and the same on either byte order), and come first
// so that they need not wait for the register.
inline std::uint32_t slice_step(std::uint32_t state, const std::uint8_t* at)
{
    constexpr std::size_t last = slice_bytes - 1;
    std::uint32_t next = 0;
    for (std::size_t k = 4; k < slice_bytes; ++k) {
        next ^= slice_tables[last - k][at[k]];
    }
    const std::uint32_t first = state ^ little_endian_u32(at);
    return next ^ slice_tables[last - 3][first >> 24]
           ^ slice_tables[last - 2][(first >> 16) & 0xFFU]
           ^ slice_tables[last - 1][(first >> 8) & 0xFFU] ^ slice_tables[last][first & 0xFFU];
}

// The CRC register after `bytes`, from `state`, by tables alone: the path that
// every compiler and processor has. Steps go four a turn, so that the loop's
// count and branch are paid once per four steps.
std::uint32_t portable_register(std::uint32_t state, std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t steps_a_turn = 4;
    const std::uint8_t* at = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= steps_a_turn * slice_bytes; left -= steps_a_turn * slice_bytes) {
        for (std::size_t step = 0; step < steps_a_turn; ++step, at += slice_bytes) {
            state = slice_step(state, at);
        }
    }
    for (; left >= slice_bytes; left -= slice_bytes, at += slice_bytes) {
        state = slice_step(state, at);
    }
    for (; left != 0; --left, ++at) {
        state = slice_tables[0][(state ^ *at) & 0xFFU] ^ (state >> 8);
    }
    return state;
}

#ifdef ZOR_CRC32_CARRY_LESS

bool processor_has_carry_less_multiply()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
}

// Whether the system keeps the AVX registers whole across a switch of tasks
// (bits 1 and 2 of XCR0): without it, no AVX instruction may run.
__attribute__((target("xsave"))) bool system_keeps_avx_registers()
{
    constexpr unsigned long long sse_and_avx_state = 6;
    const auto enabled = static_cast<unsigned long long>(_xgetbv(0));
    return (enabled & sse_and_avx_state) == sse_and_avx_state;
}

// The AVX encoding of the same instructions, which takes its operands from
// memory and needs no copies: when the processor has it and the system
// keeps its registers.
bool processor_has_avx_carry_less_multiply()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return processor_has_carry_less_multiply() && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0
           && (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && system_keeps_avx_registers();
}

// Folds 16 bytes of remainder `x` forward over 16 more bytes and adds them:
// x * x^128 mod P is x's low half times one constant plus its high half
// times another, both 64-bit carry-less products.
__attribute__((target("pclmul"), always_inline)) inline __m128i
fold_16(__m128i x, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul"), always_inline)) inline __m128i load_16(const std::uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The folding of "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
// Instruction" (Gopal et al.), in its bit-reflected form: four 16-byte lanes
// folded 64 bytes a step, then into one lane, then reduced to 64 and 32 bits
// (Barrett). The constants are x^k mod P for the distances folded, and P and
// floor(x^64 / P), all bit-reflected. Takes at least 64 bytes; returns the
// register after the whole multiple of 16 bytes that it took, in `taken`.
// Written once, and compiled into each encoding below.
__attribute__((target("pclmul"), always_inline)) inline std::uint32_t
carry_less_register(std::uint32_t state, const std::uint8_t* at, std::size_t length,
                    std::size_t& taken)
{
    const __m128i fold_64 = _mm_set_epi64x(0x01C6E41596, 0x0154442BD4);
    const __m128i fold_16_constants = _mm_set_epi64x(0x00CCAA009E, 0x01751997D0);
    const __m128i fold_to_64 = _mm_set_epi64x(0, 0x0163CD6124);
    const __m128i barrett = _mm_set_epi64x(0x01F7011641, 0x01DB710641);
    const __m128i low_32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i lane0 = _mm_xor_si128(load_16(at), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i lane1 = load_16(at + 16);
    __m128i lane2 = load_16(at + 32);
    __m128i lane3 = load_16(at + 48);
    std::size_t done = 64;
    for (; length - done >= 64; done += 64) {
        lane0 = fold_16(lane0, fold_64, load_16(at + done));
        lane1 = fold_16(lane1, fold_64, load_16(at + done + 16));
        lane2 = fold_16(lane2, fold_64, load_16(at + done + 32));
        lane3 = fold_16(lane3, fold_64, load_16(at + done + 48));
    }
    __m128i x = fold_16(lane0, fold_16_constants, lane1);
    x = fold_16(x, fold_16_constants, lane2);
    x = fold_16(x, fold_16_constants, lane3);
    for (; length - done >= 16; done += 16) {
        x = fold_16(x, fold_16_constants, load_16(at + done));
    }
    taken = done;

    // 128 bits to 64, then to 32 and the Barrett reduction.
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, fold_16_constants, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low_32), fold_to_64, 0x00));
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(x, low_32), barrett, 0x10);
    quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low_32), barrett, 0x00);
    x = _mm_xor_si128(x, quotient);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

__attribute__((target("pclmul"))) std::uint32_t
sse_register(std::uint32_t state, const std::uint8_t* at, std::size_t length, std::size_t& taken)
{
    return carry_less_register(state, at, length, taken);
}

__attribute__((target("pclmul,avx"))) std::uint32_t
avx_register(std::uint32_t state, const std::uint8_t* at, std::size_t length, std::size_t& taken)
{
    return carry_less_register(state, at, length, taken);
}

std::uint32_t folded_register(std::uint32_t state, std::span<const std::uint8_t> bytes, bool avx)
{
    if (bytes.size() < 64) {
        return portable_register(state, bytes);
    }
    std::size_t taken = 0;
    state = avx ? avx_register(state, bytes.data(), bytes.size(), taken)
                : sse_register(state, bytes.data(), bytes.size(), taken);
    return portable_register(state, bytes.subspan(taken));
}

#endif

#ifdef ZOR_CRC32_ARM

bool processor_has_arm_crc32()
{
    constexpr unsigned long hwcap_crc32 = 1UL << 7; // HWCAP_CRC32 of the Linux ABI
    return (getauxval(AT_HWCAP) & hwcap_crc32) != 0;
}

#ifdef __clang__
#define ZOR_TARGET_ARM_CRC32 __attribute__((target("crc")))
#else
#define ZOR_TARGET_ARM_CRC32 __attribute__((target("+crc")))
#endif

ZOR_TARGET_ARM_CRC32 std::uint32_t arm_register(std::uint32_t state,
                                                std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* at = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; left -= 8, at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        state = __crc32d(state, word);
    }
    for (; left != 0; --left, ++at) {
        state = __crc32b(state, *at);
    }
    return state;
}

#endif

// The product of two polynomials modulo the CRC's, bits reflected as the CRC
// keeps them (bit 31 is x^0). Without branches on the bits, which are data.
constexpr std::uint32_t multiply_modulo(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (int bit = 31; bit >= 0; --bit) {
        product ^= b & (0U - ((a >> bit) & 1U));
        b = (b >> 1) ^ (crc_polynomial & (0U - (b & 1U)));
    }
    return product;
}

// x^(8 * d * 256^k) modulo the polynomial, for digits d = 0 to 255 and
// places k = 0 to 3: so that the shift by up to 2^32 bytes is the product of
// four of them, one for each base-256 digit of the count.
constexpr std::size_t shift_places = 4;
using ShiftTables = std::array<std::array<std::uint32_t, 256>, shift_places>;

constexpr ShiftTables make_shift_tables()
{
    ShiftTables tables{};
    std::uint32_t unit = 1U << 23; // x^8
    for (auto& table : tables) {
        table[0] = 1U << 31; // x^0
        for (std::size_t d = 1; d < table.size(); ++d) {
            table[d] = multiply_modulo(table[d - 1], unit);
        }
        unit = multiply_modulo(table[255], unit); // the next place's x^(8 * 256^k)
    }
    return tables;
}
constexpr ShiftTables shift_tables = make_shift_tables();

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
    std::uint32_t power = shift_tables[0][bytes & 0xFFU];
    bytes >>= 8;
    for (std::size_t k = 1; k < shift_places && bytes != 0; ++k, bytes >>= 8) {
        if ((bytes & 0xFFU) != 0) {
            power = multiply_modulo(shift_tables[k][bytes & 0xFFU], power);
        }
    }
    // Counts of 2^32 bytes and more, bit by bit from x^(8 * 2^32) on.
    for (std::size_t k = 35; bytes != 0 && k < squares.size(); bytes >>= 1, ++k) {
        if ((bytes & 1U) != 0) {
            power = multiply_modulo(squares[k], power);
        }
    }
    return power;
}

} // namespace

bool crc32_path_runs_here(Crc32Path path)
{
    switch (path) {
    case Crc32Path::portable:
        return true;
    case Crc32Path::carry_less_multiply:
#ifdef ZOR_CRC32_CARRY_LESS
        return processor_has_carry_less_multiply();
#else
        return false;
#endif
    case Crc32Path::carry_less_multiply_avx:
#ifdef ZOR_CRC32_CARRY_LESS
        return processor_has_avx_carry_less_multiply();
#else
        return false;
#endif
    case Crc32Path::arm_crc32:
#ifdef ZOR_CRC32_ARM
        return processor_has_arm_crc32();
#else
        return false;
#endif
    }
    return false;
}

namespace {

Crc32Path fastest_path_here()
{
    for (const Crc32Path path : {Crc32Path::carry_less_multiply_avx, Crc32Path::carry_less_multiply,
                                 Crc32Path::arm_crc32}) {
        if (crc32_path_runs_here(path)) {
            return path;
        }
    }
    return Crc32Path::portable;
}

} // namespace

Crc32Path crc32_chosen_path()
{
    // Asked once: under a hypervisor each question to the processor stops
    // the program for a while, and a patch computes many CRCs.
    static const Crc32Path chosen = fastest_path_here();
    return chosen;
}

std::uint32_t crc32_register(Crc32Path path, std::uint32_t state,
                             std::span<const std::uint8_t> bytes)
{
    switch (path) {
    case Crc32Path::portable:
        break;
    case Crc32Path::carry_less_multiply:
#ifdef ZOR_CRC32_CARRY_LESS
        return folded_register(state, bytes, false);
#else
        break;
#endif
    case Crc32Path::carry_less_multiply_avx:
#ifdef ZOR_CRC32_CARRY_LESS
        return folded_register(state, bytes, true);
#else
        break;
#endif
    case Crc32Path::arm_crc32:
#ifdef ZOR_CRC32_ARM
        return arm_register(state, bytes);
#else
        break;
#endif
    }
    return portable_register(state, bytes);
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes)
{
    return ~crc32_register(crc32_chosen_path(), ~0U, bytes);
}

std::uint32_t crc32_change(std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after, std::uint64_t bytes_after)
{
    // The CRC is linear but for its start and end values, which two messages
    // of one length share: the change is the bare CRC of the difference.
    const Crc32Path path = crc32_chosen_path();
    std::array<std::uint8_t, 512> difference{};
    std::uint32_t state = 0;
    const std::size_t length = before.size() < after.size() ? before.size() : after.size();
    for (std::size_t done = 0; done < length;) {
        const std::size_t step = std::min(difference.size(), length - done);
        for (std::size_t i = 0; i < step; ++i) {
            difference[i] = static_cast<std::uint8_t>(before[done + i] ^ after[done + i]);
        }
        state = crc32_register(path, state, std::span{difference}.first(step));
        done += step;
    }
    return multiply_modulo(shift_by_bytes(bytes_after), state);
}
