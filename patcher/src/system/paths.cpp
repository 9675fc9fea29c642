/*
 * Returns the part of a path after its last slash or backslash, looking only past any leading
 * drive.
 */
#include "paths.hpp"

#include "platform.hpp"

#include <cstring>

const char* base_name_of(const char* path)
{
    const char* path_body = path_after_drive(path);
    const char* slash = std::strrchr(path_body, '/');
    const char* backslash = std::strrchr(path_body, '\\');
    const char* separator = slash;
    // The later separator wins: "a/b\c" gives "c".
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) {
        separator = backslash;
    }
    return separator != nullptr ? separator + 1 : path_body;
}
