// Reads a secret (a token, a password) from a file without ever waiting: only a regular file
// is read, opened so that a FIFO or a device cannot block the open, and only up to a small
// size. Symbolic links are followed, as mounted secrets use them.
#pragma once

#include <optional>
#include <string>

namespace netsession::recorder {

inline constexpr size_t kMaxSecretBytes = 4096;
// A bearer token shorter than this is too easy to guess.
inline constexpr size_t kMinApiTokenLength = 16;

// The file's text without its trailing line end, or nothing with `error` ("PATH: why"), which
// never holds the secret.
std::optional<std::string> ReadSecretFile(const std::string& path, std::string* error);

}  // namespace netsession::recorder
