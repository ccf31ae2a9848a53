/*
 * Checks the command line option that sets a log verbosity: how its texts derive from the given
 * prefix, which values parse accepts, and that the level converts back from the argument.
 */
#include <hardware/serial/SerialVerbosityArgument.h>

#include <gtest/gtest.h>

namespace zv::devices {
namespace {

TEST(SerialVerbosityArgument, AcceptsTheThreeLevelsOnly)
{
    SerialVerbosityArgument argument("fluo");
    EXPECT_EQ(argument.option().names(), QStringList{"fluo_log"});
    EXPECT_EQ(argument.option().valueName(), "fluo_log");
    EXPECT_EQ(argument.option().defaultValues(), QStringList{"0"});
    EXPECT_EQ(argument.option().description(),
              "ZV log verbosity: 0-2, default 0. 1 for all transmissions, 2 for timings");
    EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(argument), SerialVerbosityArgument::Default);
    const std::vector<std::pair<QString, bool>> cases = {{"2", true},   {"3", false}, {"", false},
                                                         {" 1", false}, {"1", true},  {"0", true}};
    // Follows the last accepted value, since a refused one must leave the level alone: after "2"
    // the next three inputs keep it at 2. " 1" is refused although QString::toInt would skip the
    // blank.
    SerialVerbosityArgument::Level expected = SerialVerbosityArgument::Default;
    for (const auto& [value, accepted] : cases) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(argument.parse(value), accepted);
        if (accepted)
            expected = static_cast<SerialVerbosityArgument::Level>(value.toInt());
        EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(argument), expected);
    }
}

} // namespace
} // namespace zv::devices
