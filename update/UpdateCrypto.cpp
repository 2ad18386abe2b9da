#include "update/UpdateCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstdio>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One DER INTEGER of a 32-byte unsigned big-endian number.
void AppendDerInteger(std::vector<uint8_t>& out, const uint8_t* value, size_t length) {
    size_t start = 0;
    while (length - start > 1 && value[start] == 0x00 && (value[start + 1] & 0x80) == 0) ++start;
    const bool pad = (value[start] & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(length - start + (pad ? 1 : 0)));
    if (pad) out.push_back(0x00);
    out.insert(out.end(), value + start, value + length);
}

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string HexEncode(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string HexEncode(const std::vector<uint8_t>& bytes) { return HexEncode(bytes.data(), bytes.size()); }

std::vector<uint8_t> HexDecode(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return {};
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

UpdateKey ImportP256PublicBlob(const uint8_t* bytes, size_t length) {
    if (!bytes || length != 72 || bytes[0] != 'E' || bytes[1] != 'C' || bytes[2] != 'S' || bytes[3] != '1')
        return nullptr;
    uint8_t point[65];
    point[0] = 0x04;
    std::copy(bytes + 8, bytes + 72, point + 1);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* raw = nullptr;
    if (build && OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) &&
        (params = OSSL_PARAM_BLD_to_param(build))) {
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
            EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    UpdateKey key(raw, EVP_PKEY_free);
    if (!key) return nullptr;
    // fromdata takes any octets; the point must lie on the curve.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key;
}

UpdateKey ImportP256PublicBlob(const std::vector<uint8_t>& bytes) {
    return ImportP256PublicBlob(bytes.data(), bytes.size());
}

std::vector<uint8_t> RawSignatureToDer(const std::vector<uint8_t>& raw) {
    if (raw.size() != 64) return {};
    std::vector<uint8_t> body;
    AppendDerInteger(body, raw.data(), 32);
    AppendDerInteger(body, raw.data() + 32, 32);
    std::vector<uint8_t> der{0x30, static_cast<uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

bool VerifyP256(const UpdateKey& key, const std::string& payload, const std::string& signatureHex) {
    const std::vector<uint8_t> raw = HexDecode(signatureHex);
    if (!key || raw.size() != 64) return false;
    const std::vector<uint8_t> der = RawSignatureToDer(raw);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), der.data(), der.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                            payload.size()) == 1;
}

std::string Sha256FileHexLower(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return "";
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> block(65536);
    while (ok) {
        size_t n = std::fread(block.data(), 1, block.size(), f);
        if (n > 0) ok = EVP_DigestUpdate(ctx.get(), block.data(), n) == 1;
        if (n < block.size()) {
            if (std::ferror(f)) ok = false;
            break;
        }
    }
    std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) return "";
    return HexEncode(digest, length);
}

std::vector<uint8_t> SecureRandomBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) return {};
    return bytes;
}
