// Which host texts are addresses rather than names: the connect step and the session group
// must agree, since the group looks up exactly the hosts the connect step would.
#pragma once

#include <cstdint>

namespace netsession {

// 1 when the text has the shape of a dotted address (three dots, groups of at most three
// digits, nothing else), else 0. Values are not checked.
inline int32_t TEV_IsDottedQuad(const char* text, int32_t length) {
  if (length <= 0) return 0;
  int digits = 0;
  int dots = 0;
  for (int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits == 4) return 0;
    } else if (c == '.') {
      digits = 0;
      dots++;
    } else {
      return 0;
    }
  }
  return dots == 3 ? 1 : 0;
}

}  // namespace netsession
