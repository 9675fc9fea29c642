#include "patcher/image_patcher.hpp"

#include "patcher/console.hpp"
#include "patcher/disk_forms.hpp"
#include "patcher/files.hpp"
#include "paths.hpp"
#include "platform.hpp"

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
void print_walk_failure(const char* name, const PatchEntry* patch_info, const FormResult& result)
{
    const int i = result.walk.entry;
    const PatchEntry& entry = patch_info[i];
    switch (result.outcome) {
    case FormOutcome::outside_image:
        std::printf("BUG: patch_info[%d] offset=%08X old=%02X new=%02X\n", i,
                    static_cast<unsigned>(entry.offset), unsigned{entry.old_byte},
                    unsigned{entry.new_byte});
        break;
    case FormOutcome::mismatch:
        std::printf("ERROR: mismatch: %s: offset=%08X value=%02X\n", name,
                    static_cast<unsigned>(entry.offset), unsigned{result.walk.found});
        break;
    case FormOutcome::unreadable:
        std::printf("ERROR: unreadable sector: %s: track=%d sector=%d\n", name, result.track,
                    result.sector);
        break;
    case FormOutcome::no_memory:
        std::printf("ERROR: memory exhausted!\n");
        break;
    case FormOutcome::patched:
        break;
    }
}

} // namespace

bool patch_image_in_memory(const char* name, std::span<std::uint8_t> image,
                           const PatchEntry* patch_info)
{
    DiskForm form{};
    switch (recognise_disk_form(name, image, patch_info, form)) {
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
    const FormResult result = patch_disk_form(form, image, patch_info);
    print_walk_failure(name, patch_info, result);
    return result.outcome == FormOutcome::patched;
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
    std::printf("read original file: %s\n", path);
    std::unique_ptr<unsigned char[]> image;
    std::size_t length = 0;
    if (load_file(path, image, length) < 0) {
        std::printf("ERROR: can't read file: %s\n", path);
        return -1;
    }
    if (!patch_image_in_memory(path, {image.get(), length}, patch_info)) {
        return -1;
    }
    const std::unique_ptr<char[]> output_name = make_output_name(path);
    if (!output_name) {
        std::printf("ERROR: can't make output filename\n");
        return -1;
    }
    std::printf("write modified file: %s\n", output_name.get());
    if (!confirm_output(path, output_name.get())) {
        return -1;
    }
    if (save_file(output_name.get(), image.get(), length) < 0) {
        std::printf("ERROR: can't write file: %s\n", output_name.get());
        return -1;
    }
    return 0;
}
