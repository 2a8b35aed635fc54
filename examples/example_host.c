/*
 * A minimal host: one session, the Wait/Process loop, one line per event, Release on Ctrl-C.
 *
 *   NETSESSION_PASSWORD=secret example_host HOST PORT USER [SECONDS]
 */
#define _POSIX_C_SOURCE 200809L
#include <netsession.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "event_name.h"

static volatile sig_atomic_t stopRequested = 0;

static void RequestStop(int signalNumber) {
  (void)signalNumber;
  stopRequested = 1;
}

static void PrintEvent(const NetSession* session, uint32_t event) {
  printf("%-16s flags=0x%06x", EventName(event), (unsigned)(event & 0x00FFFFFFu));
  switch (event & EVENT_MASK) {
    case EVENT_VIDEO:
      printf(" length=%d group=%u frames=%d", (int)session->dataLength,
             (unsigned)session->videoGroupId, (int)session->lastGroupFrames);
      break;
    case EVENT_AUDIO:
    case EVENT_ACK:
    case EVENT_EVNT:
    case EVENT_CTRL:
      printf(" length=%d", (int)session->dataLength);
      break;
    default:
      break;
  }
  printf("\n");
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: NETSESSION_PASSWORD=... %s HOST PORT USER [SECONDS]\n", argv[0]);
    return 2;
  }
  const char* password = getenv("NETSESSION_PASSWORD");
  NetSession* session =
      NETSESSION_Init(argv[1], atoi(argv[2]), NULL, argv[3], password != NULL ? password : "", 0);
  if (session == NULL) {
    fprintf(stderr, "invalid settings\n");
    return 2;
  }
  signal(SIGINT, RequestStop);
  const time_t end = argc > 4 ? time(NULL) + atoi(argv[4]) : 0;
  int loggedIn = 0;
  const struct timespec pause = {0, 100000000};
  while (!stopRequested && (end == 0 || time(NULL) < end)) {
    /* After a refused login the session pauses without a socket and Wait returns at once:
     * sleep instead of spinning until the pause is over. */
    if (session->state == STATE_RETRY_WAIT) nanosleep(&pause, NULL);
    session->Wait(session, 0, 200000);
    /* Process again at once while it makes progress: each message takes two calls. */
    for (int idle = 0, calls = 0; idle < 2 && calls < 128; calls++) {
      uint32_t event = session->Process(session);
      if (event == EVENT_NONE) {
        idle++;
        continue;
      }
      idle = 0;
      uint32_t kind = event & EVENT_MASK;
      if (kind == EVENT_LOGIN_OK || kind == EVENT_LOGIN_OK_NO_TALK) loggedIn = 1;
      PrintEvent(session, event);
    }
  }
  session->Release(session);
  return loggedIn ? 0 : 1;
}
