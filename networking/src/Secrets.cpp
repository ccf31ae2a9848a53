#include "Secrets.h"

#include <QRandomGenerator>

#include <array>
#include <cstdint>

namespace zv::networking {

QByteArray drawSecret()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex();
}

bool sameSecret(const QByteArray& given, const QByteArray& expected)
{
    // The length of the secret is no secret: only its content is compared in constant time.
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

} // namespace zv::networking
