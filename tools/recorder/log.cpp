/*
 * Joins line and line feed in one buffer; a failed write is ignored.
 */
#include "log.h"

#include <unistd.h>

#include <string>

namespace netsession::recorder {

void LogToStandardError(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace netsession::recorder
