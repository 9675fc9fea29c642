#pragma once

#include "patcher/disk_forms.hpp"

// Nibble and bit-stream images: finds the sectors the table needs by their
// address fields, walks the table on them, and writes the changed sectors back
// at exactly the places of their old nibbles.
FormResult patch_tracks(const DiskForm& form, std::span<std::uint8_t> file,
                        const PatchEntry* patch_info);
