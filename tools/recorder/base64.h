// Base64 (RFC 4648, with padding): etcd's JSON gateway carries keys and values as byte
// strings, which protobuf's JSON mapping writes in base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace netsession::recorder {

std::string Base64Encode(std::string_view bytes);
// Nothing for text that is not base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace netsession::recorder
