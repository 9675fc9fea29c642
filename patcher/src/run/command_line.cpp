#include "patcher/command_line.hpp"

#include "system/platform.hpp"

#include <cstdio>

namespace {

const ImageOption* find_option(std::string_view word, std::span<const ImageOption> options)
{
    for (const ImageOption& option : options) {
        if (word == option.short_word || word == option.long_word) {
            return &option;
        }
    }
    return nullptr;
}

// Whether argument `index` can be used; prints why not when it cannot.
bool intact(int index, char** argv)
{
    if (argument_arrived_intact(index)) {
        return true;
    }
    std::fprintf(stderr, "ERROR: argument %d holds characters outside the code page: '%s'\n", index,
                 argv[index]);
    return false;
}

} // namespace

int read_command_line(int argc, char** argv, std::span<const ImageOption> options,
                      const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        if (!intact(i, argv)) {
            return 1;
        }
        const std::string_view arg{argv[i]};
        if (!arg.starts_with('-')) {
            std::fprintf(stderr, "ERROR: illegal parameter '%s'\n", argv[i]);
            return 1;
        }
        if (arg == "-?" || arg == "--help") {
            std::printf("%s", usage);
            return 1;
        }
        const ImageOption* option = find_option(arg, options);
        if (option == nullptr) {
            std::fprintf(stderr, "ERROR: unknown option '%s'\n", argv[i]);
            return 1;
        }
        if (++i == argc) {
            std::printf("%s", option->missing_name_line);
            return 1;
        }
        if (!intact(i, argv)) {
            return 1;
        }
        *option->image_name = argv[i];
    }
    return 0;
}
