// OpenSSL's libcrypto, loaded when a keyed session first needs it.
#include "keyed/libCrypto.h"

#include <openssl/opensslv.h>

#include "platform/sharedLibrary.h"

namespace {

#define SKIFLINK_TEXT(x) #x
// Going through a second macro expands OPENSSL_SHLIB_VERSION before it is made into text: a value
// of 3 gives "libcrypto.so.3", not the macro's name.
#define SKIFLINK_SONAME(major) "libcrypto.so." SKIFLINK_TEXT(major)

// Call is deduced from the field, so each symbol takes the type of the member it is stored in.
template <typename Call>
bool bind(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(osLibrarySymbol(library, name));
    return *call != nullptr;
}

const LibCrypto* load() {
    // The library the headers came from: its soname carries their major version.
    void* library = osLoadLibrary(SKIFLINK_SONAME(OPENSSL_SHLIB_VERSION));
    if (!library) return nullptr;
    // Static, because callers keep using the returned pointer. The library is not closed after a
    // successful load, so the addresses stay valid.
    static LibCrypto calls;
    bool all = bind(library, "EVP_CIPHER_CTX_new", &calls.cipherContextNew) &&
               bind(library, "EVP_CIPHER_CTX_free", &calls.cipherContextFree) &&
               bind(library, "EVP_CipherInit_ex", &calls.cipherInit) &&
               bind(library, "EVP_CipherUpdate", &calls.cipherUpdate) &&
               bind(library, "EVP_CipherFinal_ex", &calls.cipherFinal) &&
               bind(library, "EVP_CIPHER_CTX_ctrl", &calls.cipherControl) &&
               bind(library, "EVP_aes_256_gcm", &calls.aes256Gcm) &&
               bind(library, "EVP_chacha20_poly1305", &calls.chacha20Poly1305) &&
               bind(library, "EVP_KDF_fetch", &calls.kdfFetch) &&
               bind(library, "EVP_KDF_free", &calls.kdfFree) &&
               bind(library, "EVP_KDF_CTX_new", &calls.kdfContextNew) &&
               bind(library, "EVP_KDF_CTX_free", &calls.kdfContextFree) &&
               bind(library, "EVP_KDF_derive", &calls.kdfDerive) &&
               bind(library, "OSSL_PARAM_construct_utf8_string", &calls.paramText) &&
               bind(library, "OSSL_PARAM_construct_octet_string", &calls.paramBytes) &&
               bind(library, "OSSL_PARAM_construct_end", &calls.paramEnd);
    // The chain stops at the first missing symbol, and a partly filled table is never handed out.
    return all ? &calls : nullptr;
}

}  // namespace

const LibCrypto* libCrypto() {
    // C++ initialises a local static once, even when several threads arrive together. A failed
    // load is remembered too: later calls return null without trying again.
    static const LibCrypto* const loaded = load();
    return loaded;
}
