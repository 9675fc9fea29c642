// Writes a synthetic image of one tool's disk, holding the bytes its table
// expects, in each disk form the programs accept, into the folder named by its
// first argument: the seeds of a fuzzer's corpus, the benchmark's forms and
// the page's tests' images.
//
//   form_samples FOLDER [DISK]
//
// DISK is zor2remap-program (the default), zor1remap-program or
// zor1remap-player. Given a DISK, it also writes NAME.unreadable.nib, a
// nibble image in which the sector of the table's first byte has no address
// field, so that the table walk cannot read it.

#include "disk_form_writers.hpp"
#include "expected_tables.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace {

struct SampleDisk {
    std::string_view argument;
    std::string_view base_name;
    std::span<const test_support::ImageByte> bytes;
};

constexpr SampleDisk sample_disks[] = {
    {"zor2remap-program", "Zor2Prog", test_support::zor2remap_program_disk_bytes},
    {"zor1remap-program", "zor1Mater", test_support::zor1remap_program_disk_bytes},
    {"zor1remap-player", "zor1player", test_support::zor1remap_player_disk_bytes},
};

// The disk that `argument` names, or null.
const SampleDisk* find_sample_disk(std::string_view argument)
{
    for (const SampleDisk& disk : sample_disks) {
        if (disk.argument == argument) {
            return &disk;
        }
    }
    return nullptr;
}

// Writes `disk` in every form into `folder`, named `base_name` and the form's
// extension.
void write_forms(const std::filesystem::path& folder, const SampleDisk& disk)
{
    using namespace test_support;
    const Bytes logical = image_before(disk.bytes);
    const std::string base{disk.base_name};

    TwoImgOptions order_b_container;
    order_b_container.format = 1;
    TwoImgOptions nibble_container;
    nibble_container.format = 2;
    NibbleOptions short_tracks;
    short_tracks.track_length = short_nibble_track_length;
    BitStreamOptions version_1;
    version_1.version = 1;
    BitStreamOptions version_2;
    version_2.meta = "title\tSynthetic disk\n";

    write_file(folder / (base + ".dsk"), write_order_a(logical).file);
    write_file(folder / (base + ".po"), write_order_b(logical).file);
    write_file(folder / (base + ".order-a.2mg"), write_two_img(logical).file);
    write_file(folder / (base + ".order-b.2mg"), write_two_img(logical, order_b_container).file);
    write_file(folder / (base + ".nibbles.2mg"), write_two_img(logical, nibble_container).file);
    write_file(folder / (base + ".nib"), write_nibble_image(logical).file);
    write_file(folder / (base + ".nb2"), write_nibble_image(logical, short_tracks).file);
    write_file(folder / (base + ".v1.woz"), write_bit_stream(logical, version_1).file);
    write_file(folder / (base + ".v2.woz"), write_bit_stream(logical, version_2).file);
}

// Writes `disk` as a nibble image whose sector holding the table's first byte
// cannot be read.
void write_unreadable(const std::filesystem::path& folder, const SampleDisk& disk)
{
    using namespace test_support;
    const Bytes logical = image_before(disk.bytes);
    FormImage image = write_nibble_image(logical);
    damage_sector(image, sector_of_offset(disk.bytes.front().offset), Damage::no_address_field);
    write_file(folder / (std::string{disk.base_name} + ".unreadable.nib"), image.file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && find_sample_disk(argv[2]) == nullptr)) {
        std::fprintf(stderr, "usage: form_samples FOLDER [zor2remap-program|zor1remap-program|"
                             "zor1remap-player]\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const SampleDisk& disk = argc == 3 ? *find_sample_disk(argv[2]) : sample_disks[0];
        write_forms(folder, disk);
        if (argc == 3) {
            write_unreadable(folder, disk);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "form_samples: %s\n", error.what());
        return 1;
    }
    return 0;
}
