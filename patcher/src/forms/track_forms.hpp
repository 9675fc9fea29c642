#pragma once

#include "disk_geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// The forms that keep whole tracks: nibble images and bit-stream images.

// Checks a bit-stream image (its magic already seen) whole: its CRC, its
// chunks, every record its track map names, and the flux timings of the
// tracks `needed` names. Fills `form` when the result is ready.
FormCheck recognise_bit_stream(std::span<const std::uint8_t> file, const NeededSectors& needed,
                               BitStreamForm& form);

// Finds the sectors that `table` needs by their address fields, walks the
// table on them, and writes the changed sectors back at exactly the places of
// their old nibbles (and a bit stream's CRC). `form` is a nibble or a
// bit-stream form. `file` is changed only when the result is patched.
FormResult patch_tracks(const DiskForm& form, std::span<std::uint8_t> file,
                        std::span<const PatchEntry> table);

// For the tests, which hold the reader of patch_tracks() to a latch that
// takes one bit at a time: reads nibbles from a track of `bit_count` bits in
// `bytes` (first bit the highest), from `position` on, up to `limit`, with at
// most `longest_zero_run` zeros before a nibble, as many as `nibbles` holds
// or until one cannot be read. Returns how many were read; `starts` (as long
// as `nibbles`) receives the place of each, `position` where the reader
// stopped.
std::size_t read_track_nibbles(std::span<std::uint8_t> bytes, std::uint64_t bit_count,
                               std::uint64_t& position, std::uint64_t limit,
                               std::uint64_t longest_zero_run, std::span<std::uint8_t> nibbles,
                               std::span<std::uint64_t> starts);

// For the tests, as read_track_nibbles(): the places of the first nibbles of
// the address prologues D5 AA 96 that patch_tracks() finds when it scans a
// bit stream's track, over one revolution and the start of the next, as many
// as `starts` holds. Returns how many were found.
std::size_t find_address_prologues(std::span<std::uint8_t> bytes, std::uint64_t bit_count,
                                   std::span<std::uint64_t> starts);
