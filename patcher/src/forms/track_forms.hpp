#pragma once

#include "disk_geometry.hpp"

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
