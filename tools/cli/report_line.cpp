/*
 * Builds report lines field by field and renders them as text or JSON. Add appends to `fields` and
 * returns the line so that calls can be chained; Render picks the format, and std::visit hands
 * each value to TextValue or JsonValue, which hold the rule per type. Fields appear in the order
 * they were added, and repeated keys are kept.
 */
#include "report_line.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "json.h"

namespace netsession::cli {
namespace {

std::string FormatDecimal(Decimal number) {
  // JSON has no NaN or infinity, so both become null, in text lines as well.
  if (!std::isfinite(number.value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", number.places, number.value);
  return text;
}

// Space, '=', '|', quotes, control bytes and non-ASCII bytes are not plain, so TextWord passes a
// word holding one to JsonString, and it is not mistaken for the separators of a text line. An
// empty text is not plain either.
bool IsPlainWord(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("_.:/-+,").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

std::string TextWord(std::string_view text) {
  return IsPlainWord(text) ? std::string(text) : JsonString(text);
}

struct TextValue {
  std::string operator()(int64_t value) const { return std::to_string(value); }
  std::string operator()(Decimal value) const { return FormatDecimal(value); }
  std::string operator()(const std::string& value) const { return TextWord(value); }
  std::string operator()(const std::vector<std::string>& values) const {
    std::string joined;
    for (const auto& value : values) {
      if (!joined.empty()) joined += '|';
      joined += TextWord(value);
    }
    return joined;
  }
};

struct JsonValue {
  std::string operator()(int64_t value) const { return std::to_string(value); }
  std::string operator()(Decimal value) const { return FormatDecimal(value); }
  std::string operator()(const std::string& value) const { return JsonString(value); }
  std::string operator()(const std::vector<std::string>& values) const {
    std::string array = "[";
    for (const auto& value : values) {
      // Longer than the opening bracket means an element is already there.
      if (array.size() > 1) array += ',';
      AppendJsonString(array, value);
    }
    return array + "]";
  }
};

// get_if gives null for the other types, so only a list can count as empty.
bool IsEmptyList(const FieldValue& value) {
  const auto* list = std::get_if<std::vector<std::string>>(&value);
  return list != nullptr && list->empty();
}

}  // namespace

ReportLine& ReportLine::Add(std::string key, int64_t value) {
  fields.push_back({std::move(key), value});
  return *this;
}

ReportLine& ReportLine::Add(std::string key, Decimal value) {
  fields.push_back({std::move(key), value});
  return *this;
}

ReportLine& ReportLine::Add(std::string key, std::string value) {
  fields.push_back({std::move(key), std::move(value)});
  return *this;
}

ReportLine& ReportLine::Add(std::string key, std::vector<std::string> value) {
  fields.push_back({std::move(key), std::move(value)});
  return *this;
}

std::string RenderText(const ReportLine& line) {
  char stamp[32];
  // Padded to eight characters so that events line up: 1.234 is written after three spaces.
  std::snprintf(stamp, sizeof stamp, "%8.3f ", line.seconds);
  std::string text = stamp + TextWord(line.event);
  for (const auto& field : line.fields) {
    // RenderJson keeps such a field and writes [].
    if (IsEmptyList(field.value)) continue;
    text += ' ';
    text += TextWord(field.key);
    text += '=';
    text += std::visit(TextValue{}, field.value);
  }
  return text;
}

std::string RenderJson(const ReportLine& line) {
  std::string json = "{\"t\":" + FormatDecimal({line.seconds, 3}) + ",\"event\":";
  AppendJsonString(json, line.event);
  for (const auto& field : line.fields) {
    json += ',';
    AppendJsonString(json, field.key);
    json += ':';
    json += std::visit(JsonValue{}, field.value);
  }
  return json + "}";
}

std::string Render(const ReportLine& line, OutputStyle style) {
  return style == OutputStyle::kJson ? RenderJson(line) : RenderText(line);
}

}  // namespace netsession::cli
