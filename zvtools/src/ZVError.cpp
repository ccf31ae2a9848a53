/*
 * Describes an error as plain data: the problem, advice, an explanation and the actions on offer.
 * MissingDiskSpace fills these in and builds its problem text from two byte counts.
 */
#include "zvtools/ZVError.h"

#include <fmt/format.h>

ZVError::ZVError(ErrorType type_, const std::string& problem_, const std::string& userAction_,
                 const std::string& explanation_, const std::vector<Action>& actions_)
    : type(type_), problem(problem_), userAction(userAction_), explanation(explanation_), actions(actions_)
{
}

MissingDiskSpace::MissingDiskSpace(std::uint64_t required, std::uint64_t available)
    : ZVError(Warning, message(required, available),
              "Click Continue to proceed anyway, otherwise choose Abort and select a different location to "
              "store your acquisition",
              "Data acquisition requires free disk space to store the acquisition buffer file.", {Continue, Abort})
{
}

// With 10 GiB required and 500 MiB available the text is in MiB, as 10240 and 500, because the
// available amount is below the GiB limit.
std::string MissingDiskSpace::message(std::uint64_t required, std::uint64_t available)
{
    // One unit for both amounts: the largest under which both still show as at least 0.9.
    const auto bothAbove = [&](double limit) {
        return static_cast<double>(required) > limit && static_cast<double>(available) > limit;
    };
    const char* unit = "kiB";
    int shift = 10;
    if (bothAbove(0.9 * static_cast<double>(1ULL << 30))) {
        unit = "GiB";
        shift = 30;
    } else if (bothAbove(0.9 * static_cast<double>(1ULL << 20))) {
        unit = "MiB";
        shift = 20;
    }
    const std::uint64_t shownAvailable = available >> shift;
    // The shift rounds down: 5.2 GiB available and 5.7 GiB required both give 5, and the
    // requirement is then shown as 6.
    std::uint64_t shownRequired = required >> shift;
    // Truncation may make the two equal; the requirement must still read as the larger.
    if (shownRequired <= shownAvailable)
        shownRequired = shownAvailable + 1;
    return fmt::format("Not enough disk space (available: {}{}, required: {}{})", shownAvailable, unit, shownRequired,
                       unit);
}
