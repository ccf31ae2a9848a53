#include "logging/LogLine.h"

#include "logging/Logger.h"

#include <QRegularExpression>

#include <charconv>

namespace zv::logger {
namespace {

std::uint32_t toUInt32(const QString& digits)
{
    const QByteArray text = digits.toLatin1();
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    return error == std::errc() && end == text.constData() + text.size() ? value : 0;
}

} // namespace

std::optional<LogLine> parseDefaultPattern(const std::string& line)
{
    // Possessive quantifiers: each run is followed by a character it cannot contain, so giving
    // characters back never makes a match. Without them a line with a long run of blanks and no
    // "file:line" tried every split of the run (quadratic time on a hostile log file).
    static const QRegularExpression expression(
        QStringLiteral(R"(\[(?<datetime>\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}.\d++)\]\s*+)"
                       R"(\[(?<library>[A-Za-z]*+)\s*+\]\s*+\[(?<level>[A-Za-z]*+)\s*+\]\s*+)"
                       R"(\[(?<thread>\d++)\s*+\]\s*+(?<file>[^:]*+):(?<line>\d+)\s*(?<msg>.*))"));

    // A line as written ends in CR LF; the end of line is no part of the message.
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    const auto match = expression.match(QString::fromUtf8(text.data(), qsizetype(text.size())));
    if (!match.hasMatch())
        return std::nullopt;
    const auto level = levelFromString(match.captured(u"level").toStdString());
    if (!level)
        return std::nullopt;

    LogLine parsed;
    parsed.datetime = match.captured(u"datetime").toStdString();
    parsed.library = match.captured(u"library").toStdString();
    parsed.level = *level;
    parsed.thread = toUInt32(match.captured(u"thread"));
    parsed.file = match.captured(u"file").toStdString();
    parsed.line = toUInt32(match.captured(u"line"));
    parsed.msg = match.captured(u"msg").toStdString();
    return parsed;
}

} // namespace zv::logger
