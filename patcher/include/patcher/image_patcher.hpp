#pragma once

#include "patcher/form_types.hpp"
#include "patcher/patch_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The length of the logical image that the tables' offsets address, and of
// every raw image.
inline constexpr std::size_t DISK_IMAGE_SIZE = LOGICAL_IMAGE_SIZE;
static_assert(DISK_IMAGE_SIZE == 0x23000);

// The longest input file read: far above the largest image of any form. A
// longer one is refused from its length, before any memory is taken for it.
inline constexpr std::uint64_t LARGEST_INPUT_FILE = std::uint64_t{64} << 20;

// Loads the image at `path`, patches it in memory with
// patch_image_in_memory(), and saves the result under make_output_name(path)
// in the working directory, asking first when that name already exists. A
// file longer than LARGEST_INPUT_FILE is refused as an image of a wrong size
// ("ERROR: file size mismatch"), after any open or seek error. The
// input is only ever read. Returns 0 when the patched image has been saved and
// -1 on any failure, after printing the failure's lines on standard output.
int patch_disk_image(const char* path, const PatchEntry* patch_info);

// A disk's image as the page has read it into memory, and what patching it
// leaves there for the page to offer.
struct DiskInMemory {
    std::uint8_t* bytes;                 // the file's bytes; null when there was no memory for them
    std::uint64_t length;                // the file's length, also one too long to read
    bool read_whole;                     // whether all of `length` was read into `bytes`
    std::unique_ptr<char[]> output_name; // set once the disk has been patched
};

// What patch_disk_image() does with a file, for an image already in memory:
// the same lines from "read original file" through "write modified file",
// with `name` in every one, and the image patched in place. A `length` over
// LARGEST_INPUT_FILE is refused from it, whatever `bytes` holds. Nothing is saved
// and nothing asked: on success `disk.output_name` names the patched bytes,
// which `disk.bytes` holds. Returns 0 or -1, as patch_disk_image() does.
int patch_disk_in_memory(const char* name, const PatchEntry* patch_info, DiskInMemory& disk);

// The in-memory step between loading and saving: recognises the form of the
// loaded file `image` (named `name` in every line), prints every line from the
// form and size checks through the walk ("modify image" and any failure), and
// verifies and applies `table`. Returns true when `image` holds the bytes to
// write, in the same form and length; on false its content is unspecified.
bool patch_image_in_memory(const char* name, std::span<std::uint8_t> image,
                           std::span<const PatchEntry> table);

// Whether `table` (end-marked) would patch `image`, named `name` as for
// patch_image_in_memory(): its form recognised and every entry verified, on a
// copy, so that `image` is never written. Prints nothing. False also when
// there is no memory for the copy.
bool table_verifies(const char* name, std::span<const std::uint8_t> image,
                    const PatchEntry* patch_info);

// Returns the base name of `path` (what follows its last '/' or '\', and on
// Windows a leading drive such as "C:") with ".NEW" put before its last
// extension, or appended when it has none; a null pointer, after
// "ERROR: memory exhausted!", when no memory is left.
std::unique_ptr<char[]> make_output_name(const char* path);
