/*
 * Reads credentials from text files. Both loaders take the whole file into memory first; the
 * account loader then cuts it into lines, checks each one and puts the path in front of an error,
 * while the password loader keeps just the first line. Failures come back as false with the reason
 * in `error`.
 */
#include "accounts.h"

#include <fstream>
#include <sstream>

namespace devsim {

namespace {

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view StripLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  // An empty file inserts nothing and leaves this stream in a failed state, but the text is still
  // an empty string and the read succeeds.
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return true;
}

bool ParseAccountLine(std::string_view line, size_t number, Account& account, std::string& error) {
  // Splitting at the first colon lets a password contain more of them: a:b:c is user a with
  // password b:c.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    error = "line " + std::to_string(number) + ": expected user:password";
    return false;
  }
  account.user = std::string(line.substr(0, colon));
  account.password = std::string(line.substr(colon + 1));
  if (account.user.size() > kMaxCredentialLength ||
      account.password.size() > kMaxCredentialLength) {
    error = "line " + std::to_string(number) + ": user or password longer than " +
            std::to_string(kMaxCredentialLength) + " characters";
    return false;
  }
  return true;
}

}  // namespace

bool ParseAccounts(std::string_view text, std::vector<Account>& out, std::string& error) {
  // Accounts gather here first, so a bad line leaves `out` as it was, without half a file added.
  std::vector<Account> parsed;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = StripLineEnd(text.substr(0, end));
    // A last line without a newline is still parsed; the empty view then ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Skipped lines count too, so the number in an error matches the file.
    ++number;
    // The blank test comes first because front() needs a line that is not empty.
    if (IsBlank(line) || line.front() == '#') continue;
    Account account;
    if (!ParseAccountLine(line, number, account, error)) return false;
    parsed.push_back(std::move(account));
  }
  out.insert(out.end(), parsed.begin(), parsed.end());
  return true;
}

bool LoadAccountsFile(const std::string& path, std::vector<Account>& out, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, error)) return false;
  if (!ParseAccounts(text, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool LoadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, error)) return false;
  // Without a newline, find returns npos and substr takes the whole text.
  password = std::string(StripLineEnd(std::string_view(text).substr(0, text.find('\n'))));
  if (password.size() > kMaxCredentialLength) {
    error = path + ": password longer than " + std::to_string(kMaxCredentialLength) + " characters";
    return false;
  }
  return true;
}

}  // namespace devsim
