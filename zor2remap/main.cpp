/*
 * Patches the single zor2 program disk image in place. The command line may override the default
 * file name. Any nonzero status from parsing ends the run, and a negative result from patching
 * makes main return 1.
 */
#include "patch_table.hpp"
#include "patcher/command_line.hpp"
#include "patcher/console.hpp"
#include "patcher/image_patcher.hpp"

#include <cstdio>

namespace {

void print_usage()
{
    std::printf("usage: zor2remap [option]\n");
    std::printf("option: -d|--program-disk FILE      specify program disk image name\n");
    std::printf("        -?|--help                   print usage\n");
}

} // namespace

int main(int argc, char** argv)
{
    const ConsoleSession console;
    // Default image name, used unless -d or --program-disk supplies another.
    const char* program_disk = "Zor2Prog.dsk";
    // The option holds the address of program_disk, so the parser can replace the name in place.
    const ImageOption options[] = {
        {"-d", "--program-disk", &program_disk, "ERROR: no program disk name\n"},
    };
    // A nonzero status, such as after help or a missing name, is returned without patching.
    if (const int status = read_command_line(argc, argv, options, print_usage); status != 0) {
        return status;
    }
    // Only a negative result counts as failure; zero or positive prints "completed".
    if (patch_disk_image(program_disk, one_disk_patches) < 0) {
        std::printf("ERROR: can't patch: %s\n", program_disk);
        return 1;
    }
    std::printf("completed\n");
    return 0;
}
