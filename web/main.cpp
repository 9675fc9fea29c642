// The page's entry: the tools as their descriptions give them, and their run
// on the images the page has read into memory. The page (page.html) builds a
// section for each tool from what these functions report, puts each chosen
// file into the disk's buffer, and runs the tool; every line goes to standard
// output, which the page shows in that tool's log. Saving is the browser's:
// the page offers each patched image as a download under its output name, so
// there is no question about overwriting a file.

#include "patcher/tool.hpp"
#include "zor1remap/tool_description.hpp"
#include "zor2remap/tool_description.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

namespace {

// The tools in the order of the page's sections.
constexpr std::array<const ToolDescription*, 2> tools{&zor1remap_tool, &zor2remap_tool};

struct MemoryReleaser {
    void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
    void operator()(char* text) const noexcept { std::free(text); }
};

// A chosen file in memory: its name, and its bytes as read and then patched.
// malloc rather than new, so that a file too large for the page's memory is a
// null pointer to report, whatever the library does about exceptions.
struct ChosenDisk {
    std::unique_ptr<char, MemoryReleaser> name;
    std::unique_ptr<std::uint8_t[], MemoryReleaser> buffer;
    DiskInMemory image;
};

std::array<std::array<ChosenDisk, MOST_DISKS>, tools.size()> chosen;

const ToolDescription* tool_at(int tool)
{
    return tool >= 0 && static_cast<std::size_t>(tool) < tools.size()
               ? tools[static_cast<std::size_t>(tool)]
               : nullptr;
}

ChosenDisk* disk_at(int tool, int disk)
{
    const ToolDescription* description = tool_at(tool);
    if (description == nullptr || disk < 0
        || static_cast<std::size_t>(disk) >= description->disks.size()) {
        return nullptr;
    }
    return &chosen[static_cast<std::size_t>(tool)][static_cast<std::size_t>(disk)];
}

void release(ChosenDisk& disk)
{
    disk.name.reset();
    disk.buffer.reset();
    disk.image = {};
}

} // namespace

// What the page calls; the build exports each of them by name. A tool or
// disk number out of range gives nothing: 0, an empty text or a null pointer.
extern "C" {

// How many tools there are, and tool `tool`'s program name, the beginning of
// its element ids, and its number of disks.
int web_tool_count()
{
    return static_cast<int>(tools.size());
}

const char* web_tool_name(int tool)
{
    const ToolDescription* description = tool_at(tool);
    return description != nullptr ? description->name : "";
}

const char* web_tool_page_id(int tool)
{
    const ToolDescription* description = tool_at(tool);
    return description != nullptr ? description->page_id : "";
}

int web_disk_count(int tool)
{
    const ToolDescription* description = tool_at(tool);
    return description != nullptr ? static_cast<int>(description->disks.size()) : 0;
}

// The long option word of a tool's disk ("--program-disk"), after which the
// page names and labels the disk's chooser.
const char* web_disk_option(int tool, int disk)
{
    return disk_at(tool, disk) != nullptr ? tools[static_cast<std::size_t>(tool)]
                                                ->disks[static_cast<std::size_t>(disk)]
                                                .long_word.data()
                                          : "";
}

// Takes the chosen file of a disk: its name (copied) and room for its
// `length` bytes. Returns where the page is to put them, or a null pointer
// when the page's memory cannot hold them (the run then reports it).
std::uint8_t* web_disk_buffer(int tool, int disk, const char* name, std::size_t length)
{
    ChosenDisk* chosen_disk = disk_at(tool, disk);
    if (chosen_disk == nullptr) {
        return nullptr;
    }
    release(*chosen_disk);
    const std::size_t name_size = std::strlen(name) + 1;
    chosen_disk->name.reset(static_cast<char*>(std::malloc(name_size)));
    if (chosen_disk->name) {
        std::memcpy(chosen_disk->name.get(), name, name_size);
    }
    // Room for one byte at least, so that an empty file is told from a lack
    // of memory.
    chosen_disk->buffer.reset(static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1)));
    chosen_disk->image = {chosen_disk->buffer.get(), length, false, nullptr};
    return chosen_disk->buffer.get();
}

// Says that the page has put the whole file into the disk's buffer.
void web_disk_read_whole(int tool, int disk)
{
    if (ChosenDisk* chosen_disk = disk_at(tool, disk); chosen_disk != nullptr) {
        chosen_disk->image.read_whole = chosen_disk->buffer != nullptr;
    }
}

// Runs a tool on its chosen disks as its console program runs on files,
// printing the same lines through "completed" or "ERROR: can't patch".
// Returns the exit status that the console program would end with.
int web_run_tool(int tool)
{
    const ToolDescription* description = tool_at(tool);
    if (description == nullptr) {
        return 1;
    }
    std::array<const char*, MOST_DISKS> names{};
    std::array<DiskInMemory, MOST_DISKS> images{};
    auto& disks = chosen[static_cast<std::size_t>(tool)];
    const std::size_t count = description->disks.size();
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = disks[i].name ? disks[i].name.get() : "";
        images[i] = std::move(disks[i].image);
    }
    const int status =
        run_tool_in_memory(*description, {names.data(), count}, {images.data(), count});
    for (std::size_t i = 0; i < count; ++i) {
        disks[i].image = std::move(images[i]);
    }
    std::fflush(stdout);
    return status;
}

// The output name of a disk that the last run patched, or an empty text.
const char* web_output_name(int tool, int disk)
{
    const ChosenDisk* chosen_disk = disk_at(tool, disk);
    return chosen_disk != nullptr && chosen_disk->image.output_name
               ? chosen_disk->image.output_name.get()
               : "";
}

// Frees a tool's chosen disks once the page has copied the patched bytes.
void web_release_tool(int tool)
{
    if (tool_at(tool) != nullptr) {
        for (ChosenDisk& disk : chosen[static_cast<std::size_t>(tool)]) {
            release(disk);
        }
    }
}

} // extern "C"
