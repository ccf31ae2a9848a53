#include "definitions/acquisition/PauseInformation.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv::acquisition {

namespace {

using definitions::logAndThrow;
using Seconds = PauseInformation::Seconds;

const std::string PAUSE_KEY = "pause_information";
const std::string PAUSE_LIST_KEY = "pause_information_list";
const std::string CYCLE_KEY = "cycle";
const std::string START_TIME_KEY = "start_time";
const std::string END_TIME_KEY = "end_time";
const std::string USER_NOTES_KEY = "user_notes";

GroupProperty::Children makeChildren(CycleId cycle, const Seconds& startTime, const Seconds& endTime,
                                     const std::string& notes)
{
    return {std::make_shared<NumericProperty<int>>(cycle.value(), CYCLE_KEY, std::string(), 0),
            std::make_shared<NumericProperty<Seconds>>(startTime, START_TIME_KEY, std::string()),
            std::make_shared<NumericProperty<Seconds>>(endTime, END_TIME_KEY, std::string()),
            std::make_shared<SimpleProperty<std::string>>(notes, USER_NOTES_KEY, std::string())};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    const int cycle = childAs<NumericProperty<int>>(group, CYCLE_KEY).value();
    const Seconds start = childAs<NumericProperty<Seconds>>(group, START_TIME_KEY).value();
    const Seconds end = childAs<NumericProperty<Seconds>>(group, END_TIME_KEY).value();
    const std::string notes = childAs<SimpleProperty<std::string>>(group, USER_NOTES_KEY).value();
    return makeChildren(CycleId(cycle), start, end, notes);
}

} // namespace

PauseInformation::PauseInformation(CycleId cycle, const Seconds& startTime, const Seconds& endTime,
                                   const std::string& notes)
    : GroupProperty(makeChildren(cycle, startTime, endTime, notes), PAUSE_KEY, std::string())
{
}

PauseInformation::PauseInformation(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), PAUSE_KEY, std::string())
{
}

PauseInformation::PauseInformation() : GroupProperty(Children(), PAUSE_KEY, std::string())
{
    const std::string message = "Cannot generate default instance. This is here for compilation purposes.";
    logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

PauseInformation::PauseInformation(const PauseInformation& other) = default;

PauseInformation::PauseInformation(PauseInformation&& other) : GroupProperty(other) {}

PauseInformation& PauseInformation::operator=(const PauseInformation& other)
{
    if (this != &other) {
        setDisplayName(other.displayName());
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    }
    return *this;
}

PauseInformation& PauseInformation::operator=(PauseInformation&& other)
{
    return *this = static_cast<const PauseInformation&>(other);
}

PauseInformation::~PauseInformation() = default;

#define ZV_PAUSE_ACCESSOR(Type, name, key)                                                                             \
    Type& PauseInformation::name()                                                                                     \
    {                                                                                                                  \
        return dynamic_cast<Type&>(*at(key));                                                                          \
    }                                                                                                                  \
    const Type& PauseInformation::name() const                                                                         \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_PAUSE_ACCESSOR(NumericProperty<int>, cycle, CYCLE_KEY)
ZV_PAUSE_ACCESSOR(NumericProperty<Seconds>, startTime, START_TIME_KEY)
ZV_PAUSE_ACCESSOR(NumericProperty<Seconds>, endTime, END_TIME_KEY)
ZV_PAUSE_ACCESSOR(SimpleProperty<std::string>, userNotes, USER_NOTES_KEY)

#undef ZV_PAUSE_ACCESSOR

std::shared_ptr<Property> PauseInformation::clone() const
{
    return std::make_shared<PauseInformation>(*this);
}

PauseInformationList::PauseInformationList() : PauseInformationList(std::vector<PauseInformation>()) {}

PauseInformationList::PauseInformationList(const std::vector<PauseInformation>& pauses)
    : ListProperty<PauseInformation>(pauses, PAUSE_LIST_KEY, std::string())
{
}

PauseInformationList::PauseInformationList(const GroupProperty& group) : ListProperty<PauseInformation>(group) {}

PauseInformationList::PauseInformationList(const PauseInformationList& other) = default;

PauseInformationList& PauseInformationList::operator=(const PauseInformationList& other)
{
    ListProperty<PauseInformation>::operator=(other);
    return *this;
}

PauseInformationList::~PauseInformationList() = default;

const std::string& PauseInformationList::prop_key()
{
    return PAUSE_LIST_KEY;
}

std::shared_ptr<Property> PauseInformationList::clone() const
{
    return std::make_shared<PauseInformationList>(*this);
}

} // namespace zv::acquisition
