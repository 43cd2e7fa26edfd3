#pragma once
// Ed25519 public-key operations on edwards25519: key pairs from a seed,
// signature verification, and key agreement between an Ed25519 public key and
// a private key. There is no signing here: signatures come from outside.
//
// Sizes: seed 32 bytes, public key 32, private key 64 (SHA-512 of the seed
// with the first half clamped), signature 64 (R then S), shared secret 32.
// Every function works only on its arguments and the stack: any number of
// threads may call them at once, and nothing is allocated. Secret scalars are
// handled in constant time; verification handles public data only.

#include <cstddef>
#include <cstdint>

// Writes the public key and the private key made from the seed.
void CreateEd25519KeyPair(unsigned char* publicKey, unsigned char* privateKey,
                          const unsigned char* seed);

// 1 when the signature is valid for the message under the public key, else 0.
// Signatures whose S is not below the group order are refused, so a valid
// signature has exactly one accepted form.
int VerifyEd25519Signature(const unsigned char* signature, const unsigned char* message,
                           uint64_t messageLength, const unsigned char* publicKey);

// Writes the shared secret of the other party's public key and one's own
// private key (only its first 32 bytes are used): X25519 of the clamped scalar
// and the public key's point on the Montgomery curve, so both parties obtain
// the same 32 bytes. Answers 1 on success. A public key of small order (for
// example the neutral point) would make the secret all zeros, which an
// attacker can force; such keys answer 0 and the secret is left all zeros.
int ComputeSharedSecretFromEd25519Keys(unsigned char* sharedSecret, const unsigned char* publicKey,
                                       const unsigned char* privateKey);
