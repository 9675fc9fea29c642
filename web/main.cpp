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

// A dropped file whose disk the page asks about, and its length.
std::unique_ptr<std::uint8_t[], MemoryReleaser> dropped;
std::size_t dropped_length = 0;

// A copy of `text` in memory of its own; null when there is none.
std::unique_ptr<char, MemoryReleaser> copy_of(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    std::unique_ptr<char, MemoryReleaser> copy{static_cast<char*>(std::malloc(size))};
    if (copy) {
        std::memcpy(copy.get(), text, size);
    }
    return copy;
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

// The longest file the page reads, in bytes: a longer one is refused from its
// length alone.
double web_largest_input()
{
    return static_cast<double>(LARGEST_INPUT_FILE);
}

// The name that a tool's console program reads a disk's image under when no
// option names it ("zor1Mater.dsk"): a file dropped on the page under it (in
// any form's extension) goes to that disk's chooser.
const char* web_disk_default_name(int tool, int disk)
{
    return disk_at(tool, disk) != nullptr ? tools[static_cast<std::size_t>(tool)]
                                                ->disks[static_cast<std::size_t>(disk)]
                                                .default_name
                                          : "";
}

// Takes the chosen file of a disk: its name (copied) and room for its
// `length` bytes (a double, so that any file's length reaches the run).
// Returns where the page is to put them, or a null pointer when the page's
// memory cannot hold them or the file is longer than any image (the run then
// reports it); for such a file no memory is taken.
std::uint8_t* web_disk_buffer(int tool, int disk, const char* name, double length)
{
    ChosenDisk* chosen_disk = disk_at(tool, disk);
    if (chosen_disk == nullptr || !(length >= 0)) {
        return nullptr;
    }
    release(*chosen_disk);
    chosen_disk->name = copy_of(name);
    const auto file_length = static_cast<std::uint64_t>(length);
    if (file_length <= LARGEST_INPUT_FILE) {
        // Room for one byte at least, so that an empty file is told from a
        // lack of memory.
        const auto size = static_cast<std::size_t>(file_length);
        chosen_disk->buffer.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
    }
    chosen_disk->image = {chosen_disk->buffer.get(), file_length, false, nullptr};
    return chosen_disk->buffer.get();
}

// Room for `length` bytes of a dropped file whose disk is to be found, or a
// null pointer (a file longer than any image included). It replaces the
// previous room.
std::uint8_t* web_dropped_buffer(double length)
{
    dropped.reset();
    dropped_length = 0;
    if (!(length >= 0) || length > static_cast<double>(LARGEST_INPUT_FILE)) {
        return nullptr;
    }
    dropped_length = static_cast<std::size_t>(length);
    dropped.reset(static_cast<std::uint8_t*>(std::malloc(dropped_length > 0 ? dropped_length : 1)));
    return dropped.get();
}

// Whether the table of disk `disk` of tool `tool` would patch the dropped
// file, named `name`, now in its room: 1 or 0. Nothing is written or printed.
int web_dropped_fits(int tool, int disk, const char* name)
{
    if (disk_at(tool, disk) == nullptr || !dropped) {
        return 0;
    }
    const DiskDescription& description =
        tools[static_cast<std::size_t>(tool)]->disks[static_cast<std::size_t>(disk)];
    return table_verifies(name, {dropped.get(), dropped_length}, description.patch_info) ? 1 : 0;
}

// Frees the room of the dropped file.
void web_release_dropped()
{
    dropped.reset();
    dropped_length = 0;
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
