/*
 * Patches raw sector images whose sectors may lie in either of two orders. A walk in order A runs
 * on the bytes in place and undoes its own writes when it stops short. A walk in order B runs on a
 * copy rearranged into order A, and that copy is written back only when every entry matched.
 * patch_sectors tries the given order first and turns to the other only on a mismatch.
 */
#include "sector_forms.hpp"

#include "disk_geometry.hpp"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Copies every sector of `from`, whose positions hold the physical sectors
// `from_physical`, to the position `to_position` gives it in `to`.
void reorder_sectors(std::span<const std::uint8_t> from, const SectorTable& from_physical,
                     std::span<std::uint8_t> to, const SectorTable& to_position)
{
    for (std::size_t track = 0; track < TRACK_COUNT; ++track) {
        for (std::size_t position = 0; position < SECTORS_PER_TRACK; ++position) {
            // Position 1 of an order B track holds physical sector 2, which order A keeps at
            // position 14, so that sector is copied to position 14.
            const std::size_t target = to_position[from_physical[position]];
            std::memcpy(to.data() + track * TRACK_SIZE + target * SECTOR_SIZE,
                        from.data() + track * TRACK_SIZE + position * SECTOR_SIZE, SECTOR_SIZE);
        }
    }
}

FormResult walk_in_order(std::span<std::uint8_t> sectors, SectorOrder order,
                         std::span<const PatchEntry> table)
{
    if (order == SectorOrder::order_a) {
        const WalkResult walk = walk_patch_table(sectors, table);
        if (walk.outcome != WalkOutcome::patched) {
            undo_patch_walk(sectors, table, walk.entry);
        }
        return result_of_walk(walk);
    }
    // The nothrow new gives null instead of throwing, so a lack of memory becomes a no_memory
    // result.
    const std::unique_ptr<std::uint8_t[]> logical{new (std::nothrow)
                                                      std::uint8_t[LOGICAL_IMAGE_SIZE]};
    if (!logical) {
        return {FormOutcome::no_memory, 0, 0, 0, 0};
    }
    const std::span<std::uint8_t> view{logical.get(), LOGICAL_IMAGE_SIZE};
    reorder_sectors(sectors, order_b_physical, view, order_a_position);
    const WalkResult walk = walk_patch_table(view, table);
    if (walk.outcome == WalkOutcome::patched) {
        reorder_sectors(view, order_a_physical, sectors, order_b_position);
    }
    return result_of_walk(walk);
}

} // namespace

FormResult patch_sectors(std::span<std::uint8_t> sectors, SectorOrder first,
                         std::span<const PatchEntry> table)
{
    const FormResult tried = walk_in_order(sectors, first, table);
    if (tried.outcome != FormOutcome::mismatch) {
        return tried;
    }
    const SectorOrder other =
        first == SectorOrder::order_a ? SectorOrder::order_b : SectorOrder::order_a;
    const FormResult again = walk_in_order(sectors, other, table);
    // On a second mismatch or outside result, the first order's result is returned, with its entry
    // and found byte.
    return again.outcome == FormOutcome::patched || again.outcome == FormOutcome::no_memory ? again
                                                                                            : tried;
}
