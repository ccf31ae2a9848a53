/*
 * Checks an updater package against its published Base64 signature: the text is decoded strictly,
 * then verified with a key read from the public-keys folder.
 */
#include "crypto/UpdateValidationKey.h"

#include <definitions/sarnik/zv_paths.h>

namespace zv::crypto {

namespace {

const boost::filesystem::path UPDATE_VALIDATION_KEY_FILE("update_validation.pem");

/// The signature's bytes; empty when the text is no Base64 (line ends and blanks aside).
QByteArray decodedSignature(const std::string& text)
{
    QByteArray compact;
    for (const char c : text) {
        // Dropped before decoding, because the strict mode below would reject the whole text for
        // one line end.
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            compact.append(c);
    }
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

RSAPublicKey updateValidationKey()
{
    return RSAPublicKey(getPublicKeysPath() / UPDATE_VALIDATION_KEY_FILE);
}

bool isSignedUpdatePackage(const QByteArray& package, const std::string& signature)
{
    const QByteArray decoded = decodedSignature(signature);
    // Tested first, so an unusable text gives false without the key file being read.
    return !decoded.isEmpty() && updateValidationKey().verify(package, decoded);
}

} // namespace zv::crypto
