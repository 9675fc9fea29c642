#pragma once

#include <cstdint>
#include <span>

// The walk over a byte span: the lowest layer of the patcher above the
// system, and the only code that reads and writes a table's bytes.

// One byte of an image to verify and rewrite. A table of these is read in
// order and ends at the first entry whose offset is negative.
struct PatchEntry {
    std::int32_t offset;
    std::uint8_t old_byte;
    std::uint8_t new_byte;
};

// The entries of the end-marked table `patch_info`, without its end marker.
// Everything below the run of a tool takes a table in this form.
std::span<const PatchEntry> patch_entries(const PatchEntry* patch_info);

enum class WalkOutcome {
    patched,       // every entry found its old byte and wrote its new one
    mismatch,      // entry `entry` found `found` instead of its old byte
    outside_image, // entry `entry` names an offset at or beyond the image's end
};

struct WalkResult {
    WalkOutcome outcome;
    int entry;          // the entry that stopped the walk; the number of entries when patched
    std::uint8_t found; // the byte found at a mismatch, 0 otherwise
};

// Verifies and applies `table` to `image` entry by entry, in table order, so
// that a later entry for the same offset is compared with the byte an earlier
// one wrote. Stops at the first entry that lies outside the image or does not
// find its old byte; the entries before it stay applied. Prints nothing.
WalkResult walk_patch_table(std::span<std::uint8_t> image, std::span<const PatchEntry> table);

// Puts back the old bytes of the first `applied` entries, the last one first,
// so that an image a walk stopped in holds exactly what it held before the
// walk. Each of those entries found its old byte, so nothing else changes.
void undo_patch_walk(std::span<std::uint8_t> image, std::span<const PatchEntry> table, int applied);
