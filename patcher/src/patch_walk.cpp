#include "patcher/patch_walk.hpp"

#include <cstddef>

WalkResult walk_patch_table(std::span<std::uint8_t> image, const PatchEntry* patch_info)
{
    int i = 0;
    for (; patch_info[i].offset >= 0; ++i) {
        const PatchEntry& entry = patch_info[i];
        const auto offset = static_cast<std::size_t>(entry.offset);
        if (offset >= image.size()) {
            return {WalkOutcome::outside_image, i, 0};
        }
        if (image[offset] != entry.old_byte) {
            return {WalkOutcome::mismatch, i, image[offset]};
        }
        image[offset] = entry.new_byte;
    }
    return {WalkOutcome::patched, i, 0};
}

void undo_patch_walk(std::span<std::uint8_t> image, const PatchEntry* patch_info, int applied)
{
    for (int i = applied - 1; i >= 0; --i) {
        image[static_cast<std::size_t>(patch_info[i].offset)] = patch_info[i].old_byte;
    }
}
