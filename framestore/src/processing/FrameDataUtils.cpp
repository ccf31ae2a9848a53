/*
 * Turns an ImageIdentifier into names and back, and converts slice numbers between counting from
 * the first slice and counting from the middle one. makeUniqueName writes a fixed-layout key that
 * parseUniqueName reads back through uniqueNamePattern, so the layout, the pattern and the content
 * tokens must change together. The display and export names share buildUniqueName and differ in
 * the texts they pass to it; nothing here parses them. The two slice conversions are inverse to
 * each other, and both throw OutOfRange for a slice outside the volume.
 */
#include "framestore/processing/FrameDataUtils.h"

#include "framestore/LogAndThrow.h"

#include <definitions/fluo/FluoChannel.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QRegularExpression>

#include <fmt/format.h>

namespace zv::framedata::utils {
namespace {

const std::string UNNAMABLE_CONTENT = "An ImageIdentifier should only be Index (RI) or fluo";
const std::string OUT_OF_RANGE_INDEX = "Out of range index";

// parseUniqueName compares against the same RI, MIP and WL texts and reads every other token as a
// fluo channel, so a new content type needs a branch in both places.
QString uniqueNameToken(const ImageIdentifier& id)
{
    switch (id.content.first) {
    case ContentType::RI:
        return QStringLiteral("RI");
    case ContentType::Fluo:
        return QString::fromStdString(fluoChannelToString(id.content.second));
    case ContentType::MIP:
        return QStringLiteral("MIP");
    case ContentType::WhiteLight:
        return QStringLiteral("WL");
    default:
        logAndThrow<LogicError>(ZV_HERE, UNNAMABLE_CONTENT);
    }
}

// RI and MIP share one text, so a readable name does not tell these two apart, unlike the token of
// the unique name.
std::string readableToken(const ImageIdentifier& id, const std::string& joiner)
{
    switch (id.content.first) {
    case ContentType::RI:
    case ContentType::MIP:
        return "RI" + joiner + "MIP";
    case ContentType::Fluo:
        return fluoChannelDisplayName(id.content.second);
    case ContentType::WhiteLight:
        return "WL";
    default:
        logAndThrow<LogicError>(ZV_HERE, UNNAMABLE_CONTENT);
    }
}

// The location field takes a sign: a location outside any well has a negative quickID, and
// its frames must be found again by the name they were stored under.
const QRegularExpression& uniqueNamePattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(QStringLiteral("^(\\d+)_([-]?\\d+)(?:_([-]?\\d+))?_(.+)$"));
        // Compiled here, under the one-time initialisation, not lazily on a matching thread.
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// The search resumes where the underscore was put, which cannot form a new pair of dots, so the
// loop ends. "../a" becomes "_/a" and then "__a"; a single dot stays.
std::string withoutPathParts(std::string text)
{
    std::string::size_type at = 0;
    while ((at = text.find("..", at)) != std::string::npos)
        text.replace(at, 2, "_");
    for (char& c : text) {
        if (c == '/' || c == '\\')
            c = '_';
    }
    return text;
}

} // namespace

// Cycle 3, quickID 12, index -1 and RI give "00003_0000012_-1_RI". The widths are minimums, so
// longer numbers are kept whole. The token is inserted last, so its text is not searched for place
// markers.
QString makeUniqueName(const ImageIdentifier& id)
{
    const QString token = uniqueNameToken(id);
    return QStringLiteral("%1_%2_%3_%4")
        .arg(id.cycle.unsignedValue(), 5, 10, QLatin1Char('0'))
        .arg(id.location.quickID(), 7, 10, QLatin1Char('0'))
        .arg(id.index, 2, 10, QLatin1Char('0'))
        .arg(token);
}

ImageIdentifier parseUniqueName(const QString& name, const std::map<std::int64_t, const Location>& locations)
{
    const QRegularExpressionMatch match = uniqueNamePattern().match(name);
    if (!match.hasMatch())
        logAndThrow<RuntimeError>(ZV_HERE, "Name cannot be parsed: " + name.toStdString());

    bool ok = false;
    const QString cycleText = match.captured(1);
    const unsigned cycle = cycleText.toUInt(&ok, 10);
    if (!ok)
        logAndThrow<RuntimeError>(ZV_HERE, "Cycle cannot be parsed: " + cycleText.toStdString());

    const QString locationText = match.captured(2);
    const int locationNumber = locationText.toInt(&ok, 10);
    if (!ok)
        logAndThrow<RuntimeError>(ZV_HERE, "Location cannot be parsed: " + locationText.toStdString());

    int index = -1;
    // The index group is optional: "00003_0000012_RI" has none and keeps -1, the value
    // buildUniqueName treats as no gridscan position.
    if (match.hasCaptured(3)) {
        const QString indexText = match.captured(3);
        index = indexText.toInt(&ok, 10);
        if (!ok)
            logAndThrow<RuntimeError>(ZV_HERE, "Gridscan Index cannot be parsed: " + indexText.toStdString());
    }

    const QString token = match.captured(4);
    ImageIdentifier::Content content{ContentType::Fluo, FluoChannel::INVALID};
    if (token == QLatin1String("RI"))
        content.first = ContentType::RI;
    else if (token == QLatin1String("MIP"))
        content.first = ContentType::MIP;
    else if (token == QLatin1String("WL"))
        content.first = ContentType::WhiteLight;
    else
        content.second = fluoChannelFromString(token.toStdString());

    // The map must hold the location under the number in the name; at() throws std::out_of_range
    // for an unknown one.
    return ImageIdentifier(CycleId(static_cast<int>(cycle)), locations.at(locationNumber), index, content);
}

std::string buildUniqueName(const ImageIdentifier& id, const std::string& prefix, bool withGridscan, bool withContent,
                            const std::string& separator, const std::string& wellPrefix,
                            const std::string& locationPrefix, const std::string& gridscanPrefix,
                            const std::string& joiner)
{
    // The content is checked first, so nothing is built for an identifier that has no name.
    const std::string content = withContent ? readableToken(id, joiner) : std::string();

    std::string name;
    if (!prefix.empty())
        name += prefix + separator;
    name += wellPrefix + id.location.well().wellName();
    // A number of zero or below leaves the location part out of the name, so only the well is
    // shown.
    const int number = id.location.numberWithinWell().value();
    if (number > 0)
        name += separator + locationPrefix + fmt::format("{:02d}", number);
    if (withGridscan && id.index != -1)
        name += separator + gridscanPrefix + std::to_string(id.index);
    if (withContent)
        name += separator + content;
    return name;
}

// With prefix "Exp", well name "A1", location 3, index -1 and RI content this gives "Exp, Well A1,
// Location 03, RI MIP".
std::string makeUniqueNameForDisplay(const ImageIdentifier& id, const std::string& prefix, bool withGridscan,
                                     bool withContent)
{
    return buildUniqueName(id, prefix, withGridscan, withContent, ", ", "Well ", "Location ", "Gridscan ", " ");
}

// The same identifier gives "Exp_wellA1_loc03_RI_MIP". The prefix may be free text, so its
// slashes, backslashes and double dots become underscores first.
std::string makeUniqueNameForExport(const ImageIdentifier& id, const std::string& prefix, bool withGridscan,
                                    bool withContent)
{
    return buildUniqueName(id, withoutPathParts(prefix), withGridscan, withContent, "_", "well", "loc", "gridscan",
                           "_");
}

// With count 5 the middle slice is 2, so index 0 gives -2 and index 4 gives 2. The unsigned
// subtraction wraps below the middle, and the cast to int turns that into the negative number. A
// count of 0 always throws.
int convertZeroBasedSliceIndexToCenterBased(std::size_t index, std::size_t count)
{
    if (index >= count)
        logAndThrow<OutOfRange>(ZV_HERE, OUT_OF_RANGE_INDEX);
    return static_cast<int>(index - (count - 1) / 2);
}

// With count 5 the accepted range is -2 to 2. An even count has one more slice above the middle
// than below: with count 4 the middle is slice 1 and the range is -1 to 2.
std::size_t convertCenterBasedSliceIndexToZeroBased(int index, std::size_t count)
{
    // Signed 32-bit arithmetic as the stored slice numbers use it; wrapping, never overflowing.
    const auto z =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(index) + static_cast<std::uint32_t>((count - 1) / 2));
    if (z < 0 || z >= static_cast<std::int32_t>(count))
        logAndThrow<OutOfRange>(ZV_HERE, OUT_OF_RANGE_INDEX);
    return static_cast<std::size_t>(z);
}

} // namespace zv::framedata::utils
