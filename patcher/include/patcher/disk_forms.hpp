#pragma once

#include "patcher/form_types.hpp"

#include <cstdint>
#include <span>

// The forms in which a disk is kept, between loading and the table walk. Each
// form is turned into the logical image's view (see form_types.hpp), walked,
// and the changed data written back in the form's own layout; nothing else in
// the file changes.

// Recognises the form of `file`, named `name` (a name ending in ".po" asks
// for order B first), and checks every header, chunk, CRC and track-map entry
// that the tracks of `table` need. Fills `form` when the result is ready.
FormCheck recognise_disk_form(const char* name, std::span<const std::uint8_t> file,
                              std::span<const PatchEntry> table, DiskForm& form);

// Walks `table` on the logical image of `file` and, when every entry matched,
// writes the changed sectors back into `file` (and a bit stream's CRC).
// Reports the first entry in table order that fails. `file` is changed only
// when the result is patched.
FormResult patch_disk_form(const DiskForm& form, std::span<std::uint8_t> file,
                           std::span<const PatchEntry> table);
