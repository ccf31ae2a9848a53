#include "Envelope.h"

#include <stdexcept>

namespace zv::crypto {

namespace {

struct KeyReferenceDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

} // namespace

DigestContext makeEnvelope(const RSAKey& key)
{
    // The envelope is a reference of its own to the key object: releasing it never releases the
    // reference the RSAKey holds.
    if (!key.m_key || EVP_PKEY_up_ref(key.m_key) != 1)
        throw std::runtime_error("Cannot prepare the envelope");
    std::unique_ptr<EVP_PKEY, KeyReferenceDeleter> envelope(key.m_key);

    DigestContext context(EVP_MD_CTX_new());
    if (!context)
        throw std::runtime_error("Cannot prepare the context");

    // The context keeps its own reference to the key; the local one is released on return.
    const int initialised = key.m_isPublic
                                ? EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, envelope.get())
                                : EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, envelope.get());
    if (initialised != 1)
        throw std::runtime_error("Cannot initialise the context");
    return context;
}

} // namespace zv::crypto
