// Writes a synthetic image of zor2remap's program disk, holding the bytes its
// table expects, in each disk form the programs accept, into the folder named
// by its one argument: the seeds of a fuzzer's corpus.

#include "disk_form_writers.hpp"
#include "expected_tables.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: form_samples FOLDER\n");
        return 2;
    }
    try {
        using namespace test_support;
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const Bytes logical = image_before(std::vector<ImageByte>(
            std::begin(zor2remap_program_disk_bytes), std::end(zor2remap_program_disk_bytes)));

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

        write_file(folder / "Zor2Prog.dsk", write_order_a(logical).file);
        write_file(folder / "Zor2Prog.po", write_order_b(logical).file);
        write_file(folder / "Zor2Prog.order-a.2mg", write_two_img(logical).file);
        write_file(folder / "Zor2Prog.order-b.2mg", write_two_img(logical, order_b_container).file);
        write_file(folder / "Zor2Prog.nibbles.2mg", write_two_img(logical, nibble_container).file);
        write_file(folder / "Zor2Prog.nib", write_nibble_image(logical).file);
        write_file(folder / "Zor2Prog.nb2", write_nibble_image(logical, short_tracks).file);
        write_file(folder / "Zor2Prog.v1.woz", write_bit_stream(logical, version_1).file);
        write_file(folder / "Zor2Prog.v2.woz", write_bit_stream(logical, version_2).file);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "form_samples: %s\n", error.what());
        return 1;
    }
    return 0;
}
