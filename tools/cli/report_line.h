// One output line of the CLI, kept as named fields so that the same line can be written as
// human-readable text or as one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace netsession::cli {

// A number shown with a fixed count of decimals (seconds, rates).
struct Decimal {
  double value = 0;
  int places = 3;
};

using FieldValue = std::variant<int64_t, Decimal, std::string, std::vector<std::string>>;

struct Field {
  std::string key;
  FieldValue value;
};

struct ReportLine {
  double seconds = 0;  // since the start of the run
  std::string event;   // "EVENT_VIDEO", or a host note such as "online"
  std::vector<Field> fields;

  ReportLine& Add(std::string key, int64_t value);
  ReportLine& Add(std::string key, Decimal value);
  ReportLine& Add(std::string key, std::string value);
  ReportLine& Add(std::string key, std::vector<std::string> value);
};

enum class OutputStyle { kText, kJson };

// `   1.234 EVENT_VIDEO flags=A|B dataLength=4000`; strings that are not plain words are
// quoted and escaped, so device bytes never reach the terminal raw. Empty lists are left out.
std::string RenderText(const ReportLine& line);
// {"t":1.234,"event":"EVENT_VIDEO","flags":["A","B"],"dataLength":4000}
std::string RenderJson(const ReportLine& line);
std::string Render(const ReportLine& line, OutputStyle style);

}  // namespace netsession::cli
