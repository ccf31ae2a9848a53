#pragma once

#include "RSAKey.h"

#include <openssl/evp.h>

#include <memory>

namespace zv::crypto {

struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

/// A SHA-256 digest context ready for one verify (public key) or sign (private key) operation.
/// The context holds a reference of its own to the key material, so the key serves any number
/// of operations one after another. Throws std::runtime_error "Cannot prepare the envelope",
/// "Cannot prepare the context" or "Cannot initialise the context".
DigestContext makeEnvelope(const RSAKey& key);

} // namespace zv::crypto
