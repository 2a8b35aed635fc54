#include "secret_file.h"

#include <algorithm>

#include "regular_file.h"

namespace netsession::recorder {

std::optional<std::string> ReadSecretFile(const std::string& path, std::string* error) {
  RegularFile file;
  std::string why;
  if (!ReadRegularFile(path, kMaxSecretBytes, &file, &why)) {
    *error = path + ": " + why;
    return std::nullopt;
  }
  error->clear();
  std::string text = file.text;
  std::fill(file.text.begin(), file.text.end(), '\0');
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace netsession::recorder
