#pragma once

#include "patcher/form_types.hpp"

#include <cstdint>
#include <span>

// Raw images: the 35 tracks of sectors as they are, in either sector order.

// Walks `table` on `sectors` (the logical image's length) in the order
// `first` and, when an entry does not match there, in the other; writes the
// walked bytes back in the order in which every entry matched. `sectors` is
// changed only when the result is patched. A walk that stops part-way is put
// back before the other order is tried.
FormResult patch_sectors(std::span<std::uint8_t> sectors, SectorOrder first,
                         std::span<const PatchEntry> table);
