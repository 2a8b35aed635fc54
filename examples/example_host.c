/*
 * A minimal host: one session, the Wait/Process loop, one line per event, paced
 * reconnections, Release on Ctrl-C.
 *
 *   NETSESSION_PASSWORD=secret example_host HOST PORT USER [SECONDS]
 */
#define _POSIX_C_SOURCE 200809L
#include <netsession.h>
#include <netsession_text.h>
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

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void SleepSeconds(double seconds) {
  const struct timespec pause = {(time_t)seconds,
                                 (long)((seconds - (double)(time_t)seconds) * 1e9)};
  nanosleep(&pause, NULL);
}

/* The library connects again at once after a failure, so a host that just kept calling
 * Process would hammer a device that is down. Pause instead, longer after each failure in a
 * row: 0.5 s, then 0.5 to 1 s, 1 to 2 s, ... at most 30 s, drawn at random so that many
 * hosts do not retry in step. */
static double ReconnectPause(int failuresInARow) {
  double nominal = 0.5;
  for (int i = 1; i < failuresInARow && nominal < 30.0; i++) nominal *= 2.0;
  if (nominal > 30.0) nominal = 30.0;
  const double pause = nominal * (1.0 - 0.5 * ((double)rand() / ((double)RAND_MAX + 1.0)));
  return pause < 0.5 ? 0.5 : pause;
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
      /* Why the connection or the attempt ended (NETSESSION_STEP_* and a Winsock number). */
      if (NETSESSION_IsConnectionFailure(event)) {
        char reason[128];
        NETSESSION_FailureText(&session->diagnostics, reason, sizeof reason);
        printf(" step=%d error=%d (%s)", (int)session->diagnostics.failedStep,
               (int)session->diagnostics.platformError, reason);
      }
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
  srand((unsigned)time(NULL));
  const double end = argc > 4 ? Now() + atof(argv[4]) : 0;
  int loggedIn = 0;
  int failuresInARow = 0;
  double reconnectAt = 0;
  while (!stopRequested && (end == 0 || Now() < end)) {
    /* In STATE_CONNECT the next Process connects: hold it back until the pause is over, in
     * short sleeps so that Ctrl-C and the end of the run are seen. */
    const double wait = reconnectAt - Now();
    if (session->state == STATE_CONNECT && wait > 0) {
      SleepSeconds(wait < 0.25 ? wait : 0.25);
      continue;
    }
    /* After a refused login the session pauses 3 to 4 s without a socket and Wait returns
     * at once: sleep instead of spinning until the pause is over. */
    if (session->state == STATE_RETRY_WAIT) SleepSeconds(0.1);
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
      PrintEvent(session, event);
      if (kind == EVENT_LOGIN_OK || kind == EVENT_LOGIN_OK_NO_TALK) {
        loggedIn = 1;
        failuresInARow = 0;
      }
      if (NETSESSION_IsConnectionFailure(event)) {
        const double pause = ReconnectPause(++failuresInARow);
        printf("RETRY            in %.2f s, failure %d in a row\n", pause, failuresInARow);
        fflush(stdout);
        reconnectAt = Now() + pause;
        break; /* the next Process would connect again at once */
      }
    }
  }
  session->Release(session);
  return loggedIn ? 0 : 1;
}
