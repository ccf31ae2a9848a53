#pragma once

// The set-up of a standard run made whole before a front end sends it, so that what it sends is
// what runs: the locations in visiting order, the plate and overlap the instrument works with,
// and grid scans stepped by the instrument's own translation vectors; and the check that a set-up
// received is such a set-up. A front end asks for the first before it sends, the receiver holds
// the set-up against the second and passes it on unchanged.

#include <definitions/acquisition/LocalTranslation.h>

#include <cstddef>
#include <string>

namespace zv {
class LocationList;
class SetupMetadata;
class WellPlate;
} // namespace zv

namespace zv::acquisition {

/// What only the instrument knows of a set-up: the plate loaded on it, the overlap of its grid
/// scans and its translation vectors at that overlap.
struct InstrumentFrame
{
    const WellPlate& plate;
    double overlap;
    LocalTranslationVectors vectors;
};

/// The largest n with n * n <= count: the side of the square grid scan of count fields.
unsigned squareSide(std::size_t count);

/// The set-up over its areas as the instrument runs it: the areas' pattern with the spots visited
/// (each well's own spots, by number, in place of its default location), the frame's plate and
/// overlap, and each area's grid scan the largest square of its fields stepped by the frame's
/// vectors. Errors of the pattern (an unset corner) and of the grid (over 1024 fields) leave as
/// zv::RuntimeError.
void completeSetup(SetupMetadata& setup, const LocationList& visited, const InstrumentFrame& frame);

/// Why the set-up cannot run as sent in the frame, a sentence for the user; empty when it can: no
/// locations, a location in no area, no plate or another plate than the frame's, another overlap,
/// or a grid scan that is no square or does not step by the frame's vectors (within a nanometre).
/// A grid scan that matches takes the cell size of the instrument's, which its stored form does
/// not carry and the focus of its fields is laid out by; the record itself is left as sent.
std::string sentSetupProblem(SetupMetadata& setup, const InstrumentFrame& frame);

} // namespace zv::acquisition
