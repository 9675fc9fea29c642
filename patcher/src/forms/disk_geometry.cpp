/*
 * Works out which logical sectors and tracks a patch table touches, and turns the result of a walk
 * on the logical image into a form's result.
 */
#include "disk_geometry.hpp"

NeededSectors needed_sectors(std::span<const PatchEntry> table)
{
    NeededSectors needed{};
    for (const PatchEntry& entry : table) {
        const auto offset = static_cast<std::size_t>(entry.offset);
        if (offset < LOGICAL_IMAGE_SIZE) {
            needed.sectors[offset / SECTOR_SIZE] = true;
            needed.tracks[offset / TRACK_SIZE] = true;
        }
    }
    return needed;
}

FormResult result_of_walk(const WalkResult& walk)
{
    switch (walk.outcome) {
    case WalkOutcome::patched:
        return {FormOutcome::patched, walk.entry, 0, 0, 0};
    case WalkOutcome::mismatch:
        return {FormOutcome::mismatch, walk.entry, walk.found, 0, 0};
    case WalkOutcome::outside_image:
        break;
    }
    // Reached for outside_image and for any outcome value the switch does not name; only a
    // mismatch carries the found byte.
    return {FormOutcome::outside_image, walk.entry, 0, 0, 0};
}
