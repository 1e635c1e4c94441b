// pack_extension: the browser extension's packages, from its staged folder.
//
//   pack_extension --key KEY.pem --id ID --xpi OUT.xpi --crx OUT.crx FOLDER
//
// The .xpi (for Firefox) is a plain zip archive of the folder; the .crx (for
// Chromium-family browsers) is the same archive signed with the key in the
// CRX3 format. Both come out byte for byte the same from the same files and
// key: entries in name order, no times, no compression, and an RSA signature
// (PKCS #1 v1.5), which has no randomness. The tool checks that the key is
// the one whose public half the manifest carries, and that it gives the
// extension id Veltrax and its bridge expect.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::uint32_t crc32(const std::string& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFU;
}

// A zip archive of the files, stored as they are.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    // 1980-01-01 00:00, the earliest time a zip entry can carry.
    constexpr std::uint32_t kDate = (0U << 9) | (1U << 5) | 1U;
    std::string archive;
    std::string directory;
    for (const auto& file : files) {
        const std::string& name = file.first;
        const std::string& data = file.second;
        const auto offset = static_cast<std::uint32_t>(archive.size());
        const std::uint32_t crc = crc32(data);
        auto header = [&](std::string& out, bool central) {
            put32(out, central ? 0x02014b50U : 0x04034b50U);
            if (central) {
                put16(out, (3U << 8) | 20);  // made by: Unix, version 2.0
            }
            put16(out, 20);  // needed to extract
            put16(out, 0);   // flags
            put16(out, 0);   // stored
            put16(out, 0);   // time
            put16(out, kDate);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(data.size()));
            put32(out, static_cast<std::uint32_t>(data.size()));
            put16(out, static_cast<std::uint32_t>(name.size()));
            put16(out, 0);  // extra
            if (central) {
                put16(out, 0);  // comment
                put16(out, 0);  // disk
                put16(out, 0);  // internal attributes
                put32(out, 0100644U << 16);
                put32(out, offset);
            }
            out += name;
        };
        header(archive, false);
        archive += data;
        header(directory, true);
    }
    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, 0x06054b50U);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(files.size()));
    put16(archive, static_cast<std::uint32_t>(files.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

// Protocol-buffer encoding, as much as the CRX3 header needs.
void putVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void putBytesField(std::string& out, std::uint32_t field, const std::string& bytes) {
    putVarint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
    putVarint(out, bytes.size());
    out += bytes;
}

std::string sha256(const std::string& bytes) {
    std::string digest(32, '\0');
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
               EVP_sha256(), nullptr);
    return digest;
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Chromium's id: the first 16 bytes of the key's digest, one letter a-p per half byte.
std::string extensionId(const std::string& publicKey) {
    std::string id;
    for (const char byte : sha256(publicKey).substr(0, 16)) {
        const auto b = static_cast<unsigned char>(byte);
        id.push_back(static_cast<char>('a' + (b >> 4)));
        id.push_back(static_cast<char>('a' + (b & 0xF)));
    }
    return id;
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key readKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

std::string publicKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        return {};
    }
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::string sign(EVP_PKEY* key, const std::string& data) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    std::string signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(context, nullptr, &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
            signature.resize(length);
        } else {
            signature.clear();
        }
    }
    EVP_MD_CTX_free(context);
    return signature;
}

std::string crx3(EVP_PKEY* key, const std::string& publicKey, const std::string& archive) {
    std::string signedData;
    putBytesField(signedData, 1, sha256(publicKey).substr(0, 16));  // crx_id
    std::string message = std::string("CRX3 SignedData", 15) + '\0';
    put32(message, static_cast<std::uint32_t>(signedData.size()));
    message += signedData;
    message += archive;
    const std::string signature = sign(key, message);
    if (signature.empty()) {
        return {};
    }
    std::string proof;
    putBytesField(proof, 1, publicKey);
    putBytesField(proof, 2, signature);
    std::string header;
    putBytesField(header, 2, proof);  // sha256_with_rsa
    putBytesField(header, 10000, signedData);
    std::string out = "Cr24";
    put32(out, 3);
    put32(out, static_cast<std::uint32_t>(header.size()));
    return out + header + archive;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "pack_extension: %s\n", why.c_str());
    return 1;
}

int pack(int argc, char** argv) {
    std::string keyFile;
    std::string expectedId;
    std::string xpi;
    std::string crx;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--key") {
            keyFile = next();
        } else if (arg == "--id") {
            expectedId = next();
        } else if (arg == "--xpi") {
            xpi = next();
        } else if (arg == "--crx") {
            crx = next();
        } else {
            folder = arg;
        }
    }
    if (keyFile.empty() || xpi.empty() || crx.empty() || folder.empty()) {
        return fail("usage: pack_extension --key KEY.pem --id ID --xpi OUT --crx OUT FOLDER");
    }

    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.emplace_back(fs::relative(entry.path(), folder).generic_string(),
                               readFile(entry.path()));
        }
    }
    std::sort(files.begin(), files.end());

    const Key key = readKey(readFile(keyFile));
    if (!key) {
        return fail("cannot read the signing key " + keyFile);
    }
    const std::string publicKey = publicKeyDer(key.get());
    const auto manifest =
        nlohmann::json::parse(readFile(fs::path(folder) / "manifest.json"), nullptr, false);
    if (!manifest.is_object() || !manifest.contains("key") ||
        manifest["key"] != base64(publicKey)) {
        return fail("the manifest's key is not the public half of " + keyFile);
    }
    const std::string id = extensionId(publicKey);
    if (!expectedId.empty() && id != expectedId) {
        return fail("the key gives the id " + id + ", not " + expectedId);
    }

    const std::string archive = zipArchive(files);
    const std::string signedPackage = crx3(key.get(), publicKey, archive);
    if (signedPackage.empty()) {
        return fail("cannot sign with " + keyFile);
    }
    if (!writeFile(xpi, archive) || !writeFile(crx, signedPackage)) {
        return fail("cannot write the packages");
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    try {
        return pack(argc, argv);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
