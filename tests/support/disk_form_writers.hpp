#pragma once

// The disk forms as the tests make and read them: a logical image (143,360
// bytes, sectors in order A) written as an order-B image, a 2IMG container, a
// nibble image or a bit-stream image, and read back again. Written from the
// published descriptions of the forms alone, apart from the programs' own
// code, so that the two check each other.
//
// Sectors are named as the programs' tables name them: track = offset / 4096,
// sector = offset / 256 % 16 (the order-A position). Writers and readers
// throw std::invalid_argument for options they cannot honour; they are test
// tools.
//
// Each kind of form has a header of its own; this one brings them all.

#include "bit_stream_form.hpp" // IWYU pragma: export
#include "disk_basics.hpp"     // IWYU pragma: export
#include "nibble_form.hpp"     // IWYU pragma: export
#include "sector_forms.hpp"    // IWYU pragma: export
#include "track_forms.hpp"     // IWYU pragma: export
