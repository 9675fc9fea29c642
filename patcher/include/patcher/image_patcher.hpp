#pragma once

#include "patcher/patch_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The length of the logical image that the tables' offsets address, and of
// every raw image.
inline constexpr std::size_t DISK_IMAGE_SIZE = 0x23000;

// Loads the image at `path`, patches it in memory with
// patch_image_in_memory(), and saves the result under make_output_name(path)
// in the working directory, asking first when that name already exists. The
// input is only ever read. Returns 0 when the patched image has been saved and
// -1 on any failure, after printing the failure's lines on standard output.
int patch_disk_image(const char* path, const PatchEntry* patch_info);

// The in-memory step between loading and saving: recognises the form of the
// loaded file `image` (named `name` in every line), prints every line from the
// form and size checks through the walk ("modify image" and any failure), and
// verifies and applies `patch_info`. Returns true when `image` holds the bytes
// to write, in the same form and length; on false its content is unspecified.
bool patch_image_in_memory(const char* name, std::span<std::uint8_t> image,
                           const PatchEntry* patch_info);

// Returns the base name of `path` (what follows its last '/' or '\', and on
// Windows a leading drive such as "C:") with ".NEW" put before its last
// extension, or appended when it has none; a null pointer, after
// "ERROR: memory exhausted!", when no memory is left.
std::unique_ptr<char[]> make_output_name(const char* path);
