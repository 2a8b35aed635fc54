/*
 * The name of an event code's kind, for the example hosts' output: "VIDEO" for EVENT_VIDEO.
 */
#ifndef EXAMPLES_EVENT_NAME_H
#define EXAMPLES_EVENT_NAME_H

#include <netsession.h>

static const char* EventName(uint32_t event) {
#define EVENT_NAME_CASE(NAME, name) \
  case EVENT_##NAME:                \
    return #NAME;
  switch (event & EVENT_MASK) { NETSESSION_EVENT_KINDS(EVENT_NAME_CASE) }
#undef EVENT_NAME_CASE
  return "UNKNOWN";
}

#endif /* EXAMPLES_EVENT_NAME_H */
