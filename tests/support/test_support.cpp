#include "test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <unistd.h>

namespace test_support {

TempDir::TempDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zorremap-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes filler_image(std::size_t size)
{
    // Bytes 0x60 to 0x7F, which no patch table names, and every few bytes a
    // CR LF pair and a 0x1A, which a file opened in text mode on Windows
    // would change or end at.
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) {
        switch (i % 8) {
        case 3:
            image[i] = 0x0D;
            break;
        case 4:
            image[i] = 0x0A;
            break;
        case 6:
            image[i] = 0x1A;
            break;
        default:
            image[i] = static_cast<unsigned char>(0x60 + (i * 7 + i / 251) % 32);
        }
    }
    return image;
}

namespace {

Bytes image_with(std::span<const ImageByte> bytes, bool patched)
{
    Bytes image = filler_image();
    std::set<std::size_t> placed;
    for (const ImageByte& byte : bytes) {
        image.at(byte.offset) = patched ? byte.after : byte.before;
        placed.insert(byte.offset);
    }
    // A CR LF pair just before each placed byte and a 0x1A just after it.
    const auto put = [&](std::size_t offset, unsigned char value) {
        if (offset < image.size() && !placed.contains(offset)) {
            image[offset] = value;
        }
    };
    for (const std::size_t offset : placed) {
        put(offset - 2, 0x0D);
        put(offset - 1, 0x0A);
        put(offset + 1, 0x1A);
    }
    return image;
}

} // namespace

Bytes image_before(std::span<const ImageByte> bytes)
{
    return image_with(bytes, false);
}

Bytes image_after(std::span<const ImageByte> bytes)
{
    return image_with(bytes, true);
}

std::vector<std::size_t> differing_offsets(const Bytes& a, const Bytes& b)
{
    const std::size_t shorter = std::min(a.size(), b.size());
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < shorter; ++i) {
        if (a[i] != b[i]) {
            offsets.push_back(i);
        }
    }
    if (a.size() != b.size()) {
        offsets.push_back(shorter);
    }
    return offsets;
}

void write_file(const std::filesystem::path& path, const Bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    write_file(path, Bytes(content.begin(), content.end()));
}

std::optional<Bytes> read_file(const std::filesystem::path& path)
{
    // Only a regular file is opened: a FIFO would wait for a writer, and a
    // device such as /dev/zero would never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> list_tree(const std::filesystem::path& root)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory() && !entry.is_symlink()) {
            name += '/';
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace test_support
