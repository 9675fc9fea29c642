#include "nibble_form.hpp"

#include "form_internals.hpp"

#include <stdexcept>
#include <utility>

namespace test_support {

using namespace internals;

namespace {

struct NibbleTrack {
    Bytes bytes;
    std::vector<SectorPlace> places; // offsets still 0
};

// A copy of a field, and the position on the track of its list's index 0.
using FieldCopy = std::pair<StreamField, std::size_t>;

// The track's nibbles before it is rotated: the stream, sync up to the
// track's length, and the stream's first `repeated` nibbles again.
Bytes unrotated_track(const TrackStream& stream, std::size_t length, std::size_t repeated)
{
    Bytes bytes;
    for (const TrackNibble& nibble : stream.nibbles) {
        bytes.push_back(nibble.value);
    }
    bytes.resize(length - repeated, sync_byte);
    for (std::size_t i = 0; i < repeated; ++i) {
        bytes.push_back(stream.nibbles[i].value);
    }
    return bytes;
}

// How far the track is turned: so that it begins where the options say, or
// so that the data field of the sector that must run past its end does so,
// from the middle of its data; 0 when neither.
std::size_t nibble_rotation(const NibbleOptions& options, int track,
                            const std::vector<FieldCopy>& copies)
{
    if (const auto start = start_of_track(options, track)) {
        if (start->second != StartPoint::in_address_prologue) {
            throw std::invalid_argument("a nibble track is never read out of step");
        }
        for (const auto& [field, base] : copies) {
            if (field.physical == start->first) {
                return base + field.address + 1;
            }
        }
    }
    if (const auto physical = wrapped_physical(options, track)) {
        for (const auto& [field, base] : copies) {
            if (field.physical == *physical) {
                return base + field.data + 3 + 170;
            }
        }
    }
    return 0;
}

NibbleTrack nibble_track(const Bytes& logical, int track, const NibbleOptions& options)
{
    const int first_physical =
        options.repeated_sector
            ? order_a_physical.at(static_cast<std::size_t>(*options.repeated_sector))
            : 0;
    const TrackStream stream =
        track_stream(logical, track, options, first_physical, options.layout.leading_sync);
    const std::size_t length = options.track_length;
    // The repeated start: leading sync, the first sector and the gap after it.
    const std::size_t repeated = options.repeated_sector ? stream.fields[1].address : 0;
    if (stream.nibbles.size() + repeated > length) {
        throw std::invalid_argument("the sectors do not fit on a nibble track");
    }
    const Bytes unrotated = unrotated_track(stream, length, repeated);
    std::vector<FieldCopy> copies;
    for (const StreamField& field : stream.fields) {
        copies.emplace_back(field, 0);
    }
    if (options.repeated_sector) {
        copies.emplace_back(stream.fields[0], length - repeated);
    }
    const std::size_t rotation = nibble_rotation(options, track, copies);
    NibbleTrack built;
    built.bytes.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        built.bytes[i] = unrotated[(i + rotation) % length];
    }
    for (const auto& [field, base] : copies) {
        built.places.push_back(track_place(track, field, Medium::nibble_track, length,
                                           [&, base = base](std::size_t index) {
                                               return (base + index + length - rotation) % length;
                                           }));
    }
    return built;
}

NibbleSequence byte_track_nibbles(const Bytes& file, std::size_t offset, std::size_t length)
{
    NibbleSequence sequence;
    for (std::size_t i = 0; i < 2 * length + 512; ++i) {
        sequence.nibbles.push_back({file[offset + i % length], i % length});
    }
    sequence.begin = 0;
    sequence.end = length;
    sequence.track_length = length;
    return sequence;
}

} // namespace

FormImage write_nibble_image(const Bytes& logical, const NibbleOptions& options)
{
    FormImage image;
    for (int track = 0; track < track_count; ++track) {
        NibbleTrack built = nibble_track(logical, track, options);
        for (SectorPlace& place : built.places) {
            place.offset = image.file.size();
            image.places.push_back(place);
        }
        image.file.insert(image.file.end(), built.bytes.begin(), built.bytes.end());
    }
    return image;
}

ReadBack read_nibble_image(const Bytes& file)
{
    ReadBack read;
    const std::size_t length = file.size() / track_count;
    if (file.size() % track_count != 0
        || (length != nibble_track_length && length != short_nibble_track_length)) {
        read.error = "not a nibble image";
        return read;
    }
    for (int track = 0; track < track_count; ++track) {
        const auto sequence =
            byte_track_nibbles(file, static_cast<std::size_t>(track) * length, length);
        take_track(read, track, sectors_on_track(sequence, track), {});
    }
    return read;
}

} // namespace test_support
