// Answers and request bodies of local REST services (the task protocol, the analysis
// application's local HTTP API): the members the clients and handlers read, and the links they
// follow. A link that comes out is always a path of the same server.

#include "FuzzSupport.h"

#include <networking/RestClient.h>

#include <foundation/JsonValue.h>
#include <foundation/VersionNumber.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QJsonObject answer = document.isObject() ? document.object() : QJsonObject();
    for (const char* relation : {"task", "cancel", "result", "accepted"}) {
        try {
            const QString href = zv::networking::RestClient::getLink(relation, answer);
            zv::fuzz::check(href.startsWith('/') && !href.contains('@') && !href.contains('\\')
                                && !href.contains("://"),
                            "a link leaves the server");
        } catch (const std::runtime_error&) {
        } catch (const zv::RuntimeError&) {
        }
    }
    for (const char* key : {"status", "error", "title", "message", "newVersion", "releaseNotes", "source"}) {
        try {
            (void)zv::getJsonValue<QString>(answer, key, true);
        } catch (const std::runtime_error&) {
        }
    }
    try {
        for (const QJsonValue element : zv::getJsonValue<QJsonArray>(answer, "skipVersions", false)) {
            try {
                (void)zv::VersionNumber::fromFullString(element.toString().toStdString());
            } catch (const std::runtime_error&) {
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
