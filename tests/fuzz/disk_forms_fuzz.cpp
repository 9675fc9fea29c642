// Feeds any bytes to the disk-forms layer as a loaded image: its recognition,
// decoding and patching, with the programs' own tables, and with tables made
// from the image's own bytes so that every entry matches and the changed
// sectors are re-encoded (and a bit stream's CRC rewritten). A patched image
// must read back with the new bytes.
//
// The first byte of an input chooses the table and the name: bits 1-0 pick
// the program disk, player disk or one-disk table, or the matching table;
// bit 2 names the image "image.po" instead of "image.dsk".
//
// Every way of computing the CRC-32 that the processor runs must agree with
// the portable one on the input, and the track reader on its bytes read as a
// track must agree with a latch that takes one bit at a time.

#include "patcher/disk_forms.hpp"
#include "patcher/src/forms/crc32.hpp"
#include "patcher/src/forms/plain_nibbles.hpp"
#include "patcher/src/forms/track_forms.hpp"
#include "zor1remap/patch_tables.hpp"
#include "zor2remap/patch_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

constexpr PatchEntry end_entry{-1, 0x00, 0x00};

// Offsets spread over several tracks and sectors, two in one sector.
constexpr std::array<std::int32_t, 6> probe_offsets{0x00000, 0x04129, 0x0412A,
                                                    0x13BF2, 0x20DB6, 0x22FFF};

FormResult patch_copy(const DiskForm& form, std::vector<std::uint8_t>& file,
                      const std::vector<PatchEntry>& table)
{
    return patch_disk_form(form, file, patch_entries(table.data()));
}

// The byte of the logical image at `offset`, found by the walk's own report:
// a table that expects 0 either matches or names the byte it found.
bool logical_byte(const DiskForm& form, std::span<const std::uint8_t> file, std::int32_t offset,
                  std::uint8_t& byte)
{
    std::vector<std::uint8_t> copy(file.begin(), file.end());
    const FormResult result = patch_copy(form, copy, {{offset, 0x00, 0x00}, end_entry});
    if (result.outcome == FormOutcome::patched) {
        byte = 0x00;
        return true;
    }
    byte = result.found;
    return result.outcome == FormOutcome::mismatch;
}

void patch_with_matching_table(const DiskForm& form, std::span<const std::uint8_t> file)
{
    std::vector<PatchEntry> table;
    for (const std::int32_t offset : probe_offsets) {
        std::uint8_t byte = 0;
        if (logical_byte(form, file, offset, byte)) {
            table.push_back({offset, byte, static_cast<std::uint8_t>(byte ^ 0x5A)});
        }
    }
    table.push_back(end_entry);
    std::vector<std::uint8_t> patched(file.begin(), file.end());
    if (patch_copy(form, patched, table).outcome != FormOutcome::patched) {
        return;
    }
    // What was written reads back as the new bytes, in the same form.
    DiskForm again{};
    if (recognise_disk_form("image", patched, patch_entries(table.data()), again)
        != FormCheck::ready) {
        std::abort();
    }
    std::vector<PatchEntry> written;
    for (const PatchEntry& entry : table) {
        if (entry.offset >= 0) {
            written.push_back({entry.offset, entry.new_byte, entry.new_byte});
        }
    }
    written.push_back(end_entry);
    if (patch_copy(again, patched, written).outcome != FormOutcome::patched) {
        std::abort();
    }
}

void compare_crc32_paths(std::span<const std::uint8_t> bytes)
{
    const std::uint32_t portable = crc32_register(Crc32Path::portable, ~0U, bytes);
    for (const Crc32Path path : {Crc32Path::carry_less_multiply, Crc32Path::carry_less_multiply_avx,
                                 Crc32Path::arm_crc32}) {
        if (crc32_path_runs_here(path) && crc32_register(path, ~0U, bytes) != portable) {
            std::abort();
        }
    }
}

// Each built way of counting plain windows gives the portable count, on the
// input's bytes at the shift its first byte chooses.
void compare_plain_run_paths(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2) {
        return;
    }
    const unsigned shift = bytes[0] % 8U;
    const std::span<const std::uint8_t> stream = bytes.subspan(1);
    const std::uint64_t most = (stream.size() - (shift != 0 ? 1 : 0)) / 8;
    std::uint32_t portable_last = 0;
    const std::uint64_t portable =
        count_plain_windows(PlainRunPath::portable, stream, shift, most, portable_last);
    std::uint32_t last = 0;
    if (plain_run_path_built(PlainRunPath::sse2)
        && (count_plain_windows(PlainRunPath::sse2, stream, shift, most, last) != portable
            || (portable != 0 && last != portable_last))) {
        std::abort();
    }
}

// A drive controller's latch, one bit at a time, from bit `at` of a track:
// skips zeros (failing after more than `longest`), completes a nibble when
// its top bit is set, reads nothing at or past `limit`. Returns the nibble,
// or 0 when none is completed; `at` moves past the bits read, and `first` is
// the place of the nibble's first bit.
unsigned latch_nibble(const std::vector<std::uint8_t>& bytes, std::uint64_t bit_count,
                      std::uint64_t& at, std::uint64_t limit, std::uint64_t longest,
                      std::uint64_t& first)
{
    std::uint64_t zeros = 0;
    unsigned latch = 0;
    while ((latch & 0x80U) == 0 && at < limit) {
        const std::uint64_t n = at % bit_count;
        const unsigned bit = (unsigned{bytes[static_cast<std::size_t>(n / 8)]} >> (7 - n % 8)) & 1U;
        const std::uint64_t here = at++;
        if (latch == 0 && bit == 0) {
            if (++zeros > longest) {
                break;
            }
            continue;
        }
        first = latch == 0 ? here : first;
        latch = latch << 1 | bit;
    }
    return (latch & 0x80U) != 0 ? latch : 0;
}

// The input's bytes as one track of bits, read by the patcher and one bit at
// a time, from a place and up to a limit chosen by its first bytes.
void compare_track_readers(std::span<const std::uint8_t> input)
{
    if (input.size() < 4) {
        return;
    }
    std::vector<std::uint8_t> bytes(input.begin() + 3, input.end());
    const std::uint64_t bit_count = bytes.size() * 8 - input[0] % 8;
    if (bit_count == 0) {
        return;
    }
    const std::uint64_t start = (std::uint64_t{input[1]} * 37) % bit_count;
    const std::uint64_t limit = start + bit_count + std::uint64_t{input[2]} * 8;
    const std::uint64_t longest = input[0] >= 0x80 ? 16 : ~std::uint64_t{0};
    constexpr std::size_t most = 4096;
    std::vector<std::uint8_t> values(most);
    std::vector<std::uint64_t> starts(most);
    std::uint64_t position = start;
    const std::size_t count =
        read_track_nibbles(bytes, bit_count, position, limit, longest, values, starts);
    std::uint64_t at = start;
    for (std::size_t k = 0;; ++k) {
        std::uint64_t first = 0;
        const unsigned latch = latch_nibble(bytes, bit_count, at, limit, longest, first);
        if (latch == 0 || k == most) {
            if (k != count || (k < most && at != position)) {
                std::abort();
            }
            return;
        }
        if (k >= count || values[k] != latch || starts[k] != first) {
            std::abort();
        }
    }
}

// The input's bytes as one track of bits: the scan for address prologues
// finds where a latch taking one bit at a time reads D5 AA 96, over one
// revolution and the start of the next.
void compare_prologue_scans(std::span<const std::uint8_t> input)
{
    if (input.size() < 2) {
        return;
    }
    std::vector<std::uint8_t> bytes(input.begin() + 1, input.end());
    const std::uint64_t bit_count = bytes.size() * 8 - input[0] % 8;
    const std::uint64_t limit = bit_count + std::min<std::uint64_t>(bit_count, 4096);
    std::vector<std::uint64_t> expected;
    std::uint32_t last_three = 0;
    std::array<std::uint64_t, 3> starts{};
    std::uint64_t at = 0;
    for (;;) {
        std::uint64_t first = 0;
        const unsigned latch = latch_nibble(bytes, bit_count, at, limit, ~std::uint64_t{0}, first);
        if (latch == 0) {
            break;
        }
        last_three = (last_three << 8 | latch) & 0xFFFFFFU;
        starts = {starts[1], starts[2], first};
        if (last_three == 0xD5AA96U) {
            expected.push_back(starts[0]);
        }
    }
    std::vector<std::uint64_t> found(expected.size() + 4);
    found.resize(find_address_prologues(bytes, bit_count, found));
    if (found != expected) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    const std::span<const std::uint8_t> file{data + 1, size - 1};
    compare_crc32_paths(file);
    compare_plain_run_paths(file);
    compare_track_readers(file.first(std::min<std::size_t>(file.size(), 2048)));
    compare_prologue_scans(file.first(std::min<std::size_t>(file.size(), 8192)));
    const char* name = (choice & 4U) != 0 ? "image.po" : "image.dsk";
    const std::array<const PatchEntry*, 3> tables{program_disk_patches, player_disk_patches,
                                                  one_disk_patches};
    const unsigned pick = choice & 3U;
    const PatchEntry* table = pick < tables.size() ? tables[pick] : nullptr;
    // The matching table is made after recognition, on the tracks of the
    // probe offsets.
    std::vector<PatchEntry> probes;
    probes.reserve(probe_offsets.size() + 1);
    for (const std::int32_t offset : probe_offsets) {
        probes.push_back({offset, 0x00, 0x00});
    }
    probes.push_back(end_entry);
    DiskForm form{};
    const std::span<const PatchEntry> entries =
        patch_entries(pick < tables.size() ? table : probes.data());
    if (recognise_disk_form(name, file, entries, form) != FormCheck::ready) {
        return 0;
    }
    if (pick < tables.size()) {
        std::vector<std::uint8_t> copy(file.begin(), file.end());
        patch_disk_form(form, copy, entries);
    } else {
        patch_with_matching_table(form, file);
    }
    return 0;
}
