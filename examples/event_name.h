/*
 * The name of an event code's kind, for the example hosts' output.
 */
#ifndef EXAMPLES_EVENT_NAME_H
#define EXAMPLES_EVENT_NAME_H

#include <netsession.h>

static const char* EventName(uint32_t event) {
  switch (event & EVENT_MASK) {
    case EVENT_LOGIN_OK:
      return "LOGIN_OK";
    case EVENT_VIDEO:
      return "VIDEO";
    case EVENT_AUDIO:
      return "AUDIO";
    case EVENT_LOGIN_OK_NO_TALK:
      return "LOGIN_OK_NO_TALK";
    case EVENT_STYP:
      return "STYP";
    case EVENT_ACK:
      return "ACK";
    case EVENT_EVNT:
      return "EVNT";
    case EVENT_EVBE:
      return "EVBE";
    case EVENT_EVEN:
      return "EVEN";
    case EVENT_CTRL:
      return "CTRL";
    case EVENT_LOGIN_BUSY:
      return "LOGIN_BUSY";
    case EVENT_LOGIN_DENIED:
      return "LOGIN_DENIED";
    case EVENT_CONNECT_FAILED:
      return "CONNECT_FAILED";
    case EVENT_TIMEOUT:
      return "TIMEOUT";
    case EVENT_DISCONNECTED:
      return "DISCONNECTED";
    default:
      return "UNKNOWN";
  }
}

#endif /* EXAMPLES_EVENT_NAME_H */
