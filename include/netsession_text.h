/*
 * netsession_text: names and texts for people, for hosts that log or show what a session
 * reports. Inline functions over netsession.h; nothing here is exported by the library.
 */
#ifndef NETSESSION_TEXT_H
#define NETSESSION_TEXT_H

#include <stddef.h>
#include <stdio.h>

#include "netsession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "EVENT_VIDEO" for any code whose kind is EVENT_VIDEO; null for a kind this header predates. */
static inline const char* NETSESSION_EventName(uint32_t event) {
#define NETSESSION_EVENT_NAME_CASE(NAME, name) \
  case EVENT_##NAME:                           \
    return "EVENT_" #NAME;
  switch (event & EVENT_MASK) { NETSESSION_EVENT_KINDS(NETSESSION_EVENT_NAME_CASE) }
#undef NETSESSION_EVENT_NAME_CASE
  return NULL;
}

/* Every value of NetSessionDiagnostics.failedStep: X(NAME, words) for NETSESSION_STEP_NAME,
 * with the step in words for messages. */
/* clang-format off */
#define NETSESSION_STEPS(X)                                                               \
  X(NONE, "nothing") X(NAME_LOOKUP, "name lookup") X(CONNECT, "connect") X(SEND, "send") \
  X(RECEIVE, "receive") X(FRAMING_LIMIT, "message length") X(TIMEOUT, "time-out")        \
  X(LOGIN, "login")
/* clang-format on */

/* "NETSESSION_STEP_RECEIVE"; null for a value this header predates. */
static inline const char* NETSESSION_StepName(int32_t step) {
#define NETSESSION_STEP_NAME_CASE(NAME, words) \
  case NETSESSION_STEP_##NAME:                 \
    return "NETSESSION_STEP_" #NAME;
  switch (step) { NETSESSION_STEPS(NETSESSION_STEP_NAME_CASE) }
#undef NETSESSION_STEP_NAME_CASE
  return NULL;
}

/* The platform errors that end connections in practice (Winsock numbering, which the library
 * reports on every platform), in words: X(number, text). */
/* clang-format off */
#define NETSESSION_PLATFORM_ERRORS(X)                                                        \
  X(10013, "permission denied") X(10022, "invalid argument")                                 \
  X(10024, "too many open sockets") X(10038, "no socket (closed by the host)")               \
  X(10048, "address in use") X(10049, "address not available") X(10050, "network down")     \
  X(10051, "network unreachable") X(10052, "network reset") X(10053, "connection aborted")   \
  X(10054, "connection reset") X(10055, "no buffer space") X(10057, "not connected")         \
  X(10058, "connection shut down") X(10060, "timed out") X(10061, "connection refused")      \
  X(10064, "host down") X(10065, "host unreachable") X(10107, "system call failed")         \
  X(11001, "host not found") X(11002, "name server not reached, try again")                 \
  X(11003, "name server failure") X(11004, "no address for the name")
/* clang-format on */

/* "connection refused" for 10061; null for a number without words here. */
static inline const char* NETSESSION_PlatformErrorText(int32_t error) {
#define NETSESSION_ERROR_TEXT_CASE(number, text) \
  case number:                                   \
    return text;
  switch (error) { NETSESSION_PLATFORM_ERRORS(NETSESSION_ERROR_TEXT_CASE) }
#undef NETSESSION_ERROR_TEXT_CASE
  return NULL;
}

/* Writes what ended the last connection or attempt, as the diagnostics block says, into text
 * (size bytes, always terminated): "connect failed: connection refused (10061)", "login
 * answer timed out", "login refused: AUTH", "the device closed the connection". Returns what
 * snprintf returns. */
static inline int NETSESSION_FailureText(const NetSessionDiagnostics* diagnostics, char* text,
                                         size_t size) {
  const int32_t error = diagnostics->platformError;
  const char* words = NETSESSION_PlatformErrorText(error);
  const char* step = NULL;
#define NETSESSION_STEP_WORDS_CASE(NAME, stepWords) \
  case NETSESSION_STEP_##NAME:                      \
    step = stepWords;                               \
    break;
  switch (diagnostics->failedStep) { NETSESSION_STEPS(NETSESSION_STEP_WORDS_CASE) }
#undef NETSESSION_STEP_WORDS_CASE
  switch (diagnostics->failedStep) {
    case NETSESSION_STEP_RECEIVE:
      if (error == 0) return snprintf(text, size, "the device closed the connection");
      break;
    case NETSESSION_STEP_FRAMING_LIMIT:
      return snprintf(text, size, "the device announced a message length outside the limits");
    case NETSESSION_STEP_TIMEOUT:
      if (diagnostics->timedOutStep == NETSESSION_STEP_CONNECT) {
        return snprintf(text, size, "connect timed out");
      }
      if (diagnostics->timedOutStep == NETSESSION_STEP_LOGIN) {
        return snprintf(text, size, "login answer timed out");
      }
      return snprintf(text, size, "no answer in time");
    case NETSESSION_STEP_LOGIN: {
      const uint32_t reason = diagnostics->loginReason;
      if (reason == 0) return snprintf(text, size, "login refused without a reason");
      const char code[5] = {(char)reason, (char)(reason >> 8), (char)(reason >> 16),
                            (char)(reason >> 24), 0};
      for (int i = 0; i < 4; ++i) {
        if (code[i] < 0x20 || code[i] > 0x7E) {
          return snprintf(text, size, "login refused: 0x%08X", (unsigned)reason);
        }
      }
      return snprintf(text, size, "login refused: %s", code);
    }
    default:
      break;
  }
  char unknown[24];
  if (step == NULL) {
    snprintf(unknown, sizeof unknown, "step %d", (int)diagnostics->failedStep);
    step = unknown;
  }
  if (error == 0) return snprintf(text, size, "%s failed", step);
  if (words == NULL) return snprintf(text, size, "%s failed: error %d", step, (int)error);
  return snprintf(text, size, "%s failed: %s (%d)", step, words, (int)error);
}

#ifdef __cplusplus
}
#endif

#endif /* NETSESSION_TEXT_H */
