/*
 * Applies a byte patch table to an image. walk_patch_table checks each entry's old byte before
 * writing its new one, and stops at the first entry that lies outside the image or differs,
 * reporting how many entries it applied; undo_patch_walk takes that count to put those bytes back.
 */
#include "patcher/patch_walk.hpp"

#include <cstddef>

std::span<const PatchEntry> patch_entries(const PatchEntry* patch_info)
{
    std::size_t count = 0;
    // The table ends at its first entry with a negative offset, and that entry is not counted.
    while (patch_info[count].offset >= 0) {
        ++count;
    }
    return {patch_info, count};
}

WalkResult walk_patch_table(std::span<std::uint8_t> image, std::span<const PatchEntry> table)
{
    int i = 0;
    for (const PatchEntry& entry : table) {
        const auto offset = static_cast<std::size_t>(entry.offset);
        if (offset >= image.size()) {
            return {WalkOutcome::outside_image, i, 0};
        }
        if (image[offset] != entry.old_byte) {
            return {WalkOutcome::mismatch, i, image[offset]};
        }
        image[offset] = entry.new_byte;
        ++i;
    }
    return {WalkOutcome::patched, i, 0};
}

void undo_patch_walk(std::span<std::uint8_t> image, std::span<const PatchEntry> table, int applied)
{
    // Entries are restored last to first, so the image ends as it was before the walk.
    for (int i = applied - 1; i >= 0; --i) {
        const PatchEntry& entry = table[static_cast<std::size_t>(i)];
        image[static_cast<std::size_t>(entry.offset)] = entry.old_byte;
    }
}
