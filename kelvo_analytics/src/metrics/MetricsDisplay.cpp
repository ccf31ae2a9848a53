#include "metrics/MetricsDisplay.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <exception>
#include <string>
#include <string_view>

namespace zv::kelvo_analytics {

namespace {

const char* const FILE_NAME = "HiddenMetrics.json";
const QString HIDDEN_METRICS_KEY = QStringLiteral("hiddenMetrics");

} // namespace

MetricsDisplay::MetricsDisplay() : m_path(getKelvoAnalyticsMetricsListDirPath() / FILE_NAME)
{
    boost::system::error_code error;
    if (!boost::filesystem::exists(m_path, error)) {
        analyticsLog()->info("{}:{} Hidden metrics list not available. Using empty one", ZV_HERE);
        return;
    }
    analyticsLog()->info("{}:{} Reading hidden metrics list from {}", ZV_HERE, m_path.string());
    try {
        m_hidden = readHiddenMetrics(m_path);
    } catch (const std::exception& failure) {
        analyticsLog()->error("{}:{} Hidden metrics list read failed {}.", ZV_HERE, failure.what());
    } catch (...) {
        analyticsLog()->error("{}:{} Hidden metrics list read failed.", ZV_HERE);
    }
}

MetricsDisplay::~MetricsDisplay()
{
    try {
        analyticsLog()->info("{}:{} Writing hidden metrics list to {}", ZV_HERE, m_path.string());
        writeHiddenMetrics(m_path, m_hidden);
        analyticsLog()->info("{}:{} Hidden metrics list successfully updated.", ZV_HERE);
    } catch (const std::exception& failure) {
        analyticsLog()->error("{}:{} Hidden metrics list update failed {}.", ZV_HERE, failure.what());
    } catch (...) {
        analyticsLog()->error("{}:{} Hidden metrics list update failed.", ZV_HERE);
    }
}

void MetricsDisplay::hideMetric(std::int64_t metric)
{
    m_hidden.insert(metric);
}

std::size_t MetricsDisplay::showMetric(std::int64_t metric)
{
    return m_hidden.erase(metric);
}

const std::set<std::int64_t>& MetricsDisplay::hiddenMetrics() const
{
    return m_hidden;
}

std::set<std::int64_t> MetricsDisplay::readHiddenMetrics(const boost::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    // A file that cannot be opened reads as empty text, which the parser refuses.
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    file.close();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't parse json: " + parseError.errorString().toStdString());
    const QJsonObject root = document.object();
    if (!root.contains(HIDDEN_METRICS_KEY))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't parse json. Wrong key.");
    const QJsonValue member = root.value(HIDDEN_METRICS_KEY);
    if (!member.isArray())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot parse the metrics to hide. hiddenMetrics must be an array.");

    std::set<std::int64_t> metrics;
    for (const QJsonValue& element : member.toArray())
        metrics.insert(element.toInt());
    return metrics;
}

void MetricsDisplay::writeHiddenMetrics(const boost::filesystem::path& path, const std::set<std::int64_t>& metrics)
{
    QJsonArray array;
    for (std::int64_t metric : metrics)
        array.append(static_cast<int>(metric));
    QJsonObject root;
    root.insert(HIDDEN_METRICS_KEY, array);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // Replaced all at once: a failed or killed write keeps the previous list.
    const FileReplaceResult result =
        replaceFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!result.ok())
        throw zv::RuntimeError("Could not write " + path.string() + ": " + result.reason);
}

} // namespace zv::kelvo_analytics
