// The page's entry: for a disk that the page has read into memory, what a
// console program's main and patch_disk_image() do from reading a disk to
// naming its output. The page (page.html) calls these functions in turn for
// each disk of a tool; every line goes to standard output, which the page
// shows in that tool's log. Saving is the browser's: the page offers the
// patched bytes as a download under the output name, so there is no
// question about overwriting a file.

#include "patcher/image_patcher.hpp"
#include "zor1remap/patch_tables.hpp"
#include "zor2remap/patch_table.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>

namespace {

// The disks, numbered as the page numbers them.
constexpr const PatchEntry* disk_tables[] = {
    program_disk_patches, // 0: zor1remap's program disk
    player_disk_patches,  // 1: zor1remap's player disk
    one_disk_patches,     // 2: zor2remap's program disk
};
constexpr int disk_count = static_cast<int>(std::size(disk_tables));

struct MemoryReleaser {
    void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
};

// The one image in memory: the page's chosen file, then the bytes to save.
// malloc rather than new, so that a file too large for the page's memory is
// a null pointer to report, whatever the library does about exceptions.
std::unique_ptr<std::uint8_t[], MemoryReleaser> image;
std::size_t image_length = 0;
// The output name of the last disk patched.
std::unique_ptr<char[]> output_name;

// The end of a failed disk, as the console programs print it: the reason,
// then the line of the program's main.
bool refuse_disk(const char* name)
{
    std::printf("ERROR: can't patch: %s\n", name);
    return false;
}

bool patch_loaded_disk(int disk, const char* name, bool read_whole)
{
    std::printf("read original file: %s\n", name);
    output_name.reset();
    if (!image) {
        std::printf("ERROR: memory exhausted!\n");
        std::printf("ERROR: can't read file: %s\n", name);
        return refuse_disk(name);
    }
    // The console reads a file of no bytes as a failed read too: reading
    // one block of length 0 reads no block.
    if (!read_whole || image_length == 0) {
        std::printf("ERROR: read error: %s\n", name);
        std::printf("ERROR: can't read file: %s\n", name);
        return refuse_disk(name);
    }
    if (disk < 0 || disk >= disk_count) {
        std::printf("BUG: no disk %d\n", disk);
        return refuse_disk(name);
    }
    const std::span<std::uint8_t> bytes{image.get(), image_length};
    if (!patch_image_in_memory(name, bytes, disk_tables[disk])) {
        return refuse_disk(name);
    }
    output_name = make_output_name(name);
    if (!output_name) {
        std::printf("ERROR: can't make output filename\n");
        return refuse_disk(name);
    }
    std::printf("write modified file: %s\n", output_name.get());
    return true;
}

} // namespace

// What the page calls; the build exports each of them by name.
extern "C" {

// Replaces the image in memory with room for `length` bytes, and returns
// where the page is to put the chosen file, or a null pointer when the
// page's memory cannot hold it (web_patch_disk() then reports it).
std::uint8_t* web_image_buffer(std::size_t length)
{
    image.reset();
    image_length = 0;
    // Room for one byte at least, so that an empty file is told from a lack
    // of memory.
    image.reset(static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1)));
    if (image) {
        image_length = length;
    }
    return image.get();
}

// Frees the image in memory once the page has copied the patched bytes.
void web_release_image()
{
    image.reset();
    image_length = 0;
}

// Patches the image in memory as disk `disk` (0 to 2, see disk_tables),
// named `name` in every line; `read_whole` says whether the page read the
// whole file into the buffer. Prints the lines of the console programs from
// "read original file" through "write modified file", or through
// "ERROR: can't patch". Returns 1 when the buffer holds the bytes to save
// under web_output_name(), 0 otherwise.
int web_patch_disk(int disk, const char* name, int read_whole)
{
    const bool patched = patch_loaded_disk(disk, name, read_whole != 0);
    std::fflush(stdout);
    return patched ? 1 : 0;
}

// The output name of the disk that web_patch_disk() last patched.
const char* web_output_name()
{
    return output_name ? output_name.get() : "";
}

// The last line of a tool whose every disk was patched.
void web_report_completed()
{
    std::printf("completed\n");
    std::fflush(stdout);
}

} // extern "C"
