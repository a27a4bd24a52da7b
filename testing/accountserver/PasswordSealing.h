#pragma once
// What the operator's server does with the client's temporary public key:
// RSA-OAEP (SHA-256, MGF1 SHA-256, empty label) encryption of the password.
#include <optional>
#include <string>

namespace vorlan::testing {

// Base64 ciphertext, or no value when the PEM text is not an RSA public key.
std::optional<std::string> sealPassword(const std::string &publicKeyPem, const std::string &password);
std::string base64Encode(const std::string &bytes);
std::optional<std::string> base64Decode(const std::string &text);

} // namespace vorlan::testing
