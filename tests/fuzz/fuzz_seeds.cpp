// Turns sample images into seeds for the disk-forms fuzzer: each sample once
// per choice byte, which the fuzzer reads first.
//
//   fuzz_seeds SAMPLE_DIR SEED_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds SAMPLE_DIR SEED_DIR\n");
        return 2;
    }
    const std::filesystem::path seeds{argv[2]};
    std::error_code error;
    std::filesystem::create_directories(seeds, error);
    for (const auto& sample : std::filesystem::directory_iterator{argv[1], error}) {
        std::ifstream in{sample.path(), std::ios::binary};
        const std::vector<char> bytes{std::istreambuf_iterator<char>{in}, {}};
        // Each table with the name ".dsk", and the matching table with both names.
        for (const char choice : {'\x00', '\x01', '\x02', '\x03', '\x07'}) {
            const std::string name =
                sample.path().filename().string() + "." + std::to_string(choice);
            std::ofstream out{seeds / name, std::ios::binary};
            out.put(choice);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", (seeds / name).string().c_str());
                return 1;
            }
        }
    }
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    return 0;
}
