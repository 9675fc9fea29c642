#include "patcher/image_patcher.hpp"

#include "patcher/console.hpp"
#include "patcher/disk_forms.hpp"
#include "patcher/files.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Decides whether the output may be written under its name: a free name may,
// an existing one only after the user agrees, and never one that leads to the
// input file itself.
bool confirm_output(const char* path, const char* output_name)
{
    if (!path_exists(output_name)) {
        return true;
    }
    if (same_file(path, output_name)) {
        std::printf("ERROR: output file is the input file: %s\n", output_name);
        return false;
    }
    std::printf("already exists '%s'\n", output_name);
    return ask_yes_no("overwrite ?") == 1;
}

// Prints the line of a recognised form's failed walk.
void print_walk_failure(const char* name, std::span<const PatchEntry> table,
                        const FormResult& result)
{
    if (result.outcome == FormOutcome::patched) {
        return;
    }
    if (result.outcome == FormOutcome::no_memory) {
        std::printf("ERROR: memory exhausted!\n");
        return;
    }
    const int i = result.entry;
    const PatchEntry& entry = table[static_cast<std::size_t>(i)];
    switch (result.outcome) {
    case FormOutcome::outside_image:
        std::printf("BUG: patch_info[%d] offset=%08X old=%02X new=%02X\n", i,
                    static_cast<unsigned>(entry.offset), unsigned{entry.old_byte},
                    unsigned{entry.new_byte});
        break;
    case FormOutcome::mismatch:
        std::printf("ERROR: mismatch: %s: offset=%08X value=%02X\n", name,
                    static_cast<unsigned>(entry.offset), unsigned{result.found});
        break;
    case FormOutcome::unreadable:
        std::printf("ERROR: unreadable sector: %s: track=%d sector=%d\n", name, result.track,
                    result.sector);
        break;
    case FormOutcome::no_memory:
    case FormOutcome::patched:
        break;
    }
}

// A disk's image once loaded: its bytes, and the buffer that holds them when
// the image came from a file.
struct LoadedImage {
    std::unique_ptr<unsigned char[]> file_buffer;
    std::span<std::uint8_t> bytes;
};

// How loading a disk's image ended.
enum class Loading {
    loaded,
    failed,    // after the failure's own line
    too_large, // longer than any image: nothing was read, nothing printed
};

Loading load_from_file(const char* path, LoadedImage& image, std::uint64_t& length)
{
    const int result = load_file_up_to(path, LARGEST_INPUT_FILE, image.file_buffer, length);
    if (result == LOAD_TOO_LARGE) {
        return Loading::too_large;
    }
    if (result < 0) {
        return Loading::failed;
    }
    image.bytes = {image.file_buffer.get(), static_cast<std::size_t>(length)};
    return Loading::loaded;
}

// Takes what the page read, with the lines that load_file() prints for a
// lack of memory and a failed read.
Loading take_from_memory(const char* name, const DiskInMemory& disk, LoadedImage& image)
{
    if (disk.length > LARGEST_INPUT_FILE) {
        return Loading::too_large;
    }
    if (disk.bytes == nullptr) {
        std::printf("ERROR: memory exhausted!\n");
        return Loading::failed;
    }
    // A file of no bytes fails as on the console, where reading one block of
    // length 0 reads no block.
    if (!disk.read_whole || disk.length == 0) {
        std::printf("ERROR: read error: %s\n", name);
        return Loading::failed;
    }
    image.bytes = {disk.bytes, static_cast<std::size_t>(disk.length)};
    return Loading::loaded;
}

// The loading of a disk's image, from its file when `in_memory` is null and
// otherwise from the page's memory, with its lines: "read original file",
// and after a failure's own line "can't read file". A file longer than any
// image is refused from its length alone, as an image of a wrong size is.
bool load_disk(const char* name, const DiskInMemory* in_memory, LoadedImage& image)
{
    std::printf("read original file: %s\n", name);
    std::uint64_t length = in_memory != nullptr ? in_memory->length : 0;
    const Loading loading = in_memory == nullptr ? load_from_file(name, image, length)
                                                 : take_from_memory(name, *in_memory, image);
    if (loading == Loading::too_large) {
        // The exact length, also where it exceeds what a size_t holds.
        std::printf("ERROR: file size mismatch: %s size=%" PRIu64 "\n", name, length);
    } else if (loading == Loading::failed) {
        std::printf("ERROR: can't read file: %s\n", name);
    }
    return loading == Loading::loaded;
}

// Patches a loaded image and names its output: the lines from the form
// checks through "write modified file". A null name after a failure's lines.
std::unique_ptr<char[]> patch_and_name(const char* name, std::span<std::uint8_t> image,
                                       const PatchEntry* patch_info)
{
    if (!patch_image_in_memory(name, image, patch_entries(patch_info))) {
        return nullptr;
    }
    std::unique_ptr<char[]> output_name = make_output_name(name);
    if (!output_name) {
        std::printf("ERROR: can't make output filename\n");
        return nullptr;
    }
    std::printf("write modified file: %s\n", output_name.get());
    return output_name;
}

} // namespace

bool patch_image_in_memory(const char* name, std::span<std::uint8_t> image,
                           std::span<const PatchEntry> table)
{
    DiskForm form{};
    switch (recognise_disk_form(name, image, table, form)) {
    case FormCheck::size_mismatch:
        std::printf("ERROR: file size mismatch: %s size=%zu\n", name, image.size());
        return false;
    case FormCheck::damaged:
        std::printf("ERROR: damaged image: %s\n", name);
        return false;
    case FormCheck::unsupported:
        std::printf("ERROR: unsupported image format: %s\n", name);
        return false;
    case FormCheck::ready:
        break;
    }
    std::printf("modify image\n");
    const FormResult result = patch_disk_form(form, image, table);
    print_walk_failure(name, table, result);
    return result.outcome == FormOutcome::patched;
}

bool table_verifies(const char* name, std::span<const std::uint8_t> image,
                    const PatchEntry* patch_info)
{
    const std::span<const PatchEntry> table = patch_entries(patch_info);
    DiskForm form{};
    if (image.size() > LARGEST_INPUT_FILE
        || recognise_disk_form(name, image, table, form) != FormCheck::ready) {
        return false;
    }
    // The walk writes as it goes: on a copy, so that the image stays as it is.
    const std::unique_ptr<std::uint8_t[]> copy{new (std::nothrow) std::uint8_t[image.size()]};
    if (!copy) {
        return false;
    }
    std::memcpy(copy.get(), image.data(), image.size());
    return patch_disk_form(form, {copy.get(), image.size()}, table).outcome == FormOutcome::patched;
}

std::unique_ptr<char[]> make_output_name(const char* path)
{
    const char* base = base_name_of(path);
    const std::size_t base_length = std::strlen(base);

    const std::size_t new_mark_length = 4; // ".NEW"
    std::unique_ptr<char[]> name{new (std::nothrow) char[base_length + new_mark_length + 1]};
    if (!name) {
        std::printf("ERROR: memory exhausted!\n");
        return name;
    }
    const char* dot = std::strrchr(base, '.');
    const std::size_t stem_length =
        dot != nullptr ? static_cast<std::size_t>(dot - base) : base_length;
    std::memcpy(name.get(), base, stem_length);
    std::memcpy(name.get() + stem_length, ".NEW", new_mark_length);
    // The rest of the base name from its last '.' on, with its terminating zero.
    std::memcpy(name.get() + stem_length + new_mark_length, base + stem_length,
                base_length - stem_length + 1);
    return name;
}

int patch_disk_image(const char* path, const PatchEntry* patch_info)
{
    LoadedImage image;
    if (!load_disk(path, nullptr, image)) {
        return -1;
    }
    const std::unique_ptr<char[]> output_name = patch_and_name(path, image.bytes, patch_info);
    if (!output_name || !confirm_output(path, output_name.get())) {
        return -1;
    }
    if (save_file(output_name.get(), image.bytes.data(), image.bytes.size()) < 0) {
        std::printf("ERROR: can't write file: %s\n", output_name.get());
        return -1;
    }
    return 0;
}

int patch_disk_in_memory(const char* name, const PatchEntry* patch_info, DiskInMemory& disk)
{
    disk.output_name.reset();
    LoadedImage image;
    if (!load_disk(name, &disk, image)) {
        return -1;
    }
    disk.output_name = patch_and_name(name, image.bytes, patch_info);
    return disk.output_name ? 0 : -1;
}
