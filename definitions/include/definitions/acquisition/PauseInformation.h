#pragma once

#include "definitions/CycleId.h"

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition {

/// One pause of a time-lapse: the cycle it began in, its start and end as times since the
/// acquisition started, and the user's notes. An end before the start is accepted.
class PauseInformation : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;

    /// zv::ValidationError for a negative cycle.
    PauseInformation(CycleId cycle, const Seconds& startTime, const Seconds& endTime, const std::string& notes);
    /// Reads the four values; the record is named "pause_information" whatever the group's name.
    explicit PauseInformation(const GroupProperty& group);
    /// Only for generic code: logs and throws zv::LogicError.
    PauseInformation();
    PauseInformation(const PauseInformation& other);
    PauseInformation(PauseInformation&& other);
    /// Takes the other's display name and copies of its children; the name stays.
    PauseInformation& operator=(const PauseInformation& other);
    PauseInformation& operator=(PauseInformation&& other);
    ~PauseInformation() override;

    NumericProperty<int>& cycle();
    const NumericProperty<int>& cycle() const;
    NumericProperty<Seconds>& startTime();
    const NumericProperty<Seconds>& startTime() const;
    NumericProperty<Seconds>& endTime();
    const NumericProperty<Seconds>& endTime() const;
    SimpleProperty<std::string>& userNotes();
    const SimpleProperty<std::string>& userNotes() const;

    std::shared_ptr<Property> clone() const override;
};

/// The pauses of one acquisition in the order they happened.
class PauseInformationList : public ListProperty<PauseInformation>
{
public:
    PauseInformationList();
    explicit PauseInformationList(const std::vector<PauseInformation>& pauses);
    /// Every child is read as a pause; the group's names are taken over.
    explicit PauseInformationList(const GroupProperty& group);
    PauseInformationList(const PauseInformationList& other);
    PauseInformationList& operator=(const PauseInformationList& other);
    ~PauseInformationList() override;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::acquisition
