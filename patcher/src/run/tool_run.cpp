#include "patcher/tool.hpp"

#include "patcher/command_line.hpp"

#include <array>
#include <cstdio>

namespace {

// Calls `patch_disk(i)` for each disk in order, stopping at the first that
// fails; prints the run's own lines around them. Returns the exit status.
template <typename PatchDisk>
int run_disks(std::span<const char* const> names, PatchDisk patch_disk)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (patch_disk(i) < 0) {
            std::printf("ERROR: can't patch: %s\n", names[i]);
            return 1;
        }
    }
    std::printf("completed\n");
    return 0;
}

} // namespace

int run_tool_from_files(const ToolDescription& tool, int argc, char** argv)
{
    if (tool.disks.size() > MOST_DISKS) {
        std::printf("BUG: %s has more disks than a run holds\n", tool.name);
        return 1;
    }
    std::array<const char*, MOST_DISKS> names{};
    std::array<ImageOption, MOST_DISKS> options{};
    for (std::size_t i = 0; i < tool.disks.size(); ++i) {
        const DiskDescription& disk = tool.disks[i];
        names[i] = disk.default_name;
        options[i] = {disk.short_word, disk.long_word, &names[i], disk.missing_name_line};
    }
    const std::span<const ImageOption> tool_options{options.data(), tool.disks.size()};
    if (const int status = read_command_line(argc, argv, tool_options, tool.usage); status != 0) {
        return status;
    }
    // The disks come in the tool's order, whatever the order of the options.
    return run_disks({names.data(), tool.disks.size()}, [&](std::size_t i) {
        return patch_disk_image(names[i], tool.disks[i].patch_info);
    });
}

int run_tool_in_memory(const ToolDescription& tool, std::span<const char* const> names,
                       std::span<DiskInMemory> disks)
{
    if (names.size() != tool.disks.size() || disks.size() != tool.disks.size()) {
        std::printf("BUG: %s has %zu disks, not %zu\n", tool.name, tool.disks.size(), names.size());
        return 1;
    }
    return run_disks(names, [&](std::size_t i) {
        return patch_disk_in_memory(names[i], tool.disks[i].patch_info, disks[i]);
    });
}
