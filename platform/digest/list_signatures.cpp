#include "platform/digest/list_signatures.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

#include <algorithm>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vz::platform {

namespace {

constexpr std::size_t SignatureSize = 64;
constexpr std::size_t MaxKeyFileSize = 16 * 1024;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

Bio memoryBio(std::string_view text)
{
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

Key publicKeyOf(std::string_view pem)
{
    Bio bio = memoryBio(pem);
    if (!bio)
        return nullptr;
    Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

std::string pemOf(EVP_PKEY* key, bool isPrivate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    const int written = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                  : PEM_write_bio_PUBKEY(bio.get(), key);
    if (written != 1)
        return {};
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string {};
}

} // namespace

Result<void> Ed25519ListSignatures::verify(std::string_view list, std::string_view signature)
{
    if (signature.size() != SignatureSize)
        return Error::withText("signature", "the signature is " + std::to_string(signature.size()) + " bytes, not an Ed25519 signature");
    auto entries = files::listDirectory(m_keysFolder);
    if (!entries)
        return Error::withText("keys", "no key is trusted: " + entries.error().text());
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
        if (entry.kind == files::FileKind::Regular && text::endsWithIgnoreCase(entry.name, ".pem"))
            names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    std::size_t keys = 0;
    for (const std::string& name : names) {
        auto pem = files::readFileStart(paths::join(m_keysFolder, name), MaxKeyFileSize);
        if (!pem)
            continue;
        Key key = publicKeyOf(*pem);
        if (!key)
            continue;
        ++keys;
        Context context(EVP_MD_CTX_new());
        if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            continue;
        if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                reinterpret_cast<const unsigned char*>(list.data()), list.size())
            == 1)
            return Success {};
    }
    if (keys == 0)
        return Error::withText("keys", "no key is trusted: " + m_keysFolder + " holds no Ed25519 public key (*.pem)");
    return Error::withText("signature", "the signature is not valid for any of the " + std::to_string(keys) + " trusted keys in "
            + m_keysFolder);
}

Result<std::string> signWithEd25519(std::string_view privateKeyPem, std::string_view bytes)
{
    Bio bio = memoryBio(privateKeyPem);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return Error::withText("key", "not an Ed25519 private key in PEM form");
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Error::withText("EVP_DigestSignInit", "Ed25519");
    std::string signature(SignatureSize, '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
            != 1
        || length != SignatureSize)
        return Error::withText("EVP_DigestSign", "Ed25519");
    return signature;
}

Result<std::pair<std::string, std::string>> makeEd25519KeyPair()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return Error::withText("EVP_PKEY_Q_keygen", "ED25519");
    std::string privatePem = pemOf(key.get(), true), publicPem = pemOf(key.get(), false);
    if (privatePem.empty() || publicPem.empty())
        return Error::withText("PEM_write_bio", "ED25519");
    return std::make_pair(privatePem, publicPem);
}

} // namespace vz::platform
