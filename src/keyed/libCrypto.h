// OpenSSL's libcrypto, loaded when a keyed session first needs it: a run without /K never maps
// it, for its relocations alone cost about 1.4 MiB of resident memory on each side at start.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

// The calls the keyed transfer makes, each typed as libcrypto declares it.
struct LibCrypto {
    decltype(&EVP_CIPHER_CTX_new) cipherContextNew;
    decltype(&EVP_CIPHER_CTX_free) cipherContextFree;
    decltype(&EVP_CipherInit_ex) cipherInit;
    decltype(&EVP_CipherUpdate) cipherUpdate;
    decltype(&EVP_CipherFinal_ex) cipherFinal;
    decltype(&EVP_CIPHER_CTX_ctrl) cipherControl;
    decltype(&EVP_aes_256_gcm) aes256Gcm;
    decltype(&EVP_chacha20_poly1305) chacha20Poly1305;
    decltype(&EVP_KDF_fetch) kdfFetch;
    decltype(&EVP_KDF_free) kdfFree;
    decltype(&EVP_KDF_CTX_new) kdfContextNew;
    decltype(&EVP_KDF_CTX_free) kdfContextFree;
    decltype(&EVP_KDF_derive) kdfDerive;
    decltype(&OSSL_PARAM_construct_utf8_string) paramText;
    decltype(&OSSL_PARAM_construct_octet_string) paramBytes;
    decltype(&OSSL_PARAM_construct_end) paramEnd;
};

// libcrypto's calls, loaded on the first call (from any thread, once); null when the library or
// one of its calls cannot be had.
const LibCrypto* libCrypto();
