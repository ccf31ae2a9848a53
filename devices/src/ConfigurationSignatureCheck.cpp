#include "devices/ConfigurationXml.h"

#include <crypto/ConfigValidationKey.h>

#include <logging/Logger.h>

#include <QByteArray>

namespace zv {

namespace {

const std::string SIGNATURE_OPENING = "signature=\"";

/// Where the signature value starts and where its closing quote is: the last "signature=\"" that
/// has text before it and is followed by a quote-free value, the quote and more text. A plain
/// scan: a backtracking expression over the whole document exhausts the stack on large files.
bool findSignature(const std::string& xml, std::size_t& valueBegin, std::size_t& closingQuote)
{
    std::size_t at = xml.rfind(SIGNATURE_OPENING);
    while (at != std::string::npos && at >= 1) {
        const std::size_t begin = at + SIGNATURE_OPENING.size();
        const std::size_t quote = xml.find('"', begin);
        if (quote != std::string::npos && quote + 1 < xml.size()) {
            valueBegin = begin;
            closingQuote = quote;
            return true;
        }
        at = xml.rfind(SIGNATURE_OPENING, at - 1);
    }
    return false;
}

} // namespace

bool verifyConfigurationSignature(const std::string& xml)
{
    std::size_t valueBegin = 0;
    std::size_t closingQuote = 0;
    if (!findSignature(xml, valueBegin, closingQuote)) {
        logger::getLogger("Devices")->info("{}:{} No signature found", ZV_HERE);
        return false;
    }
    const crypto::RSAPublicKey key = crypto::configValidationKey();
    const QByteArray signature =
        QByteArray::fromBase64(QByteArray(xml.data() + valueBegin, qsizetype(closingQuote - valueBegin)));
    QByteArray signedData;
    signedData.reserve(qsizetype(xml.size() - (closingQuote - valueBegin)));
    signedData.append(xml.data(), qsizetype(valueBegin));
    signedData.append(xml.data() + closingQuote, qsizetype(xml.size() - closingQuote));
    return key.verify(signedData, signature);
}

} // namespace zv
