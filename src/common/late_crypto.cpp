// OpenSSL's libcrypto, opened on the first digest (common/late_library.h).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/late_library.h"

// Forwards OpenSSL's digest, HMAC and initialisation calls under their own names, so callers use
// the ordinary headers. Each forwarder looks up its real function on its first call and keeps the
// pointer; a failed load or lookup ends the process.
QUORVEX_LATE(QUORVEX_SONAME_CRYPTO, int, EVP_Digest,
             (const void* a, size_t b, unsigned char* c, unsigned int* d, const EVP_MD* e, ENGINE* f),
             (a, b, c, d, e, f))
QUORVEX_LATE(QUORVEX_SONAME_CRYPTO, const EVP_MD*, EVP_sha1, (), ())
QUORVEX_LATE(QUORVEX_SONAME_CRYPTO, const EVP_MD*, EVP_sha256, (), ())
QUORVEX_LATE(QUORVEX_SONAME_CRYPTO, unsigned char*, HMAC,
             (const EVP_MD* a, const void* b, int c, const unsigned char* d, size_t e, unsigned char* f,
              unsigned int* g),
             (a, b, c, d, e, f, g))
QUORVEX_LATE(QUORVEX_SONAME_CRYPTO, int, OPENSSL_init_crypto, (uint64_t a, const OPENSSL_INIT_SETTINGS* b), (a, b))
