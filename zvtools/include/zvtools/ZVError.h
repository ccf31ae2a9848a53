#pragma once

// A problem to be shown to the user: what went wrong, what to do, why it matters, the answers
// offered and how serious it is. Catalogue entries derive from it and fill it in their
// constructors; the record itself travels by value.

#include <QMetaType>

#include <cstdint>
#include <string>
#include <vector>

struct ZVError
{
    enum ErrorType : std::int32_t
    {
        Fatal = 0,
        Error = 1,
        Warning = 2,
    };

    enum Action : std::int32_t
    {
        Ok = 0,
        Cancel = 1,
        Continue = 2,
        Abort = 3,
    };

    ErrorType type = Fatal;
    std::string problem;
    std::string userAction;
    std::string explanation;
    std::vector<Action> actions;

    ZVError(const ZVError&) = default;
    ZVError(ZVError&&) = default;
    ZVError& operator=(const ZVError&) = default;
    ZVError& operator=(ZVError&&) = default;
    ~ZVError() = default;

protected:
    ZVError(ErrorType type, const std::string& problem, const std::string& userAction, const std::string& explanation,
            const std::vector<Action>& actions);

private:
    ZVError() = default;
};

/// The destination drive holds less than an acquisition needs.
struct MissingDiskSpace : ZVError
{
    MissingDiskSpace(std::uint64_t required, std::uint64_t available);
    MissingDiskSpace(const MissingDiskSpace&) = default;
    MissingDiskSpace(MissingDiskSpace&&) = default;

    /// "Not enough disk space (available: <n><unit>, required: <m><unit>)".
    static std::string message(std::uint64_t required, std::uint64_t available);
};

Q_DECLARE_METATYPE(ZVError)
