/*
 * A session group inside a libuv loop: the loop watches the group's descriptor for
 * readability and keeps a timer for the group's time-out, and each of them calls Run with a
 * time-out of 0, which does what is due and returns at once. Other work of the host shares
 * the same loop; here a once-a-second status line.
 *
 *   NETSESSION_PASSWORD=secret uv_group USER SECONDS HOST:PORT COUNT
 *
 * Opens COUNT sessions to one device. Exits with 0 when every session logged in.
 */
#include <netsession.h>
#include <netsession_group.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uv.h>

#include "event_name.h"

typedef struct Host {
  NetSessionGroup* group;
  int descriptor;        /* the group's, or -1 where the platform has none */
  uv_poll_t groupReady;  /* readability of the descriptor */
  uv_timer_t groupTimer; /* the group's next timer */
  uv_timer_t status;
  uv_timer_t stop;
  int sessions;
  int loggedIn;
  long videoFrames;
} Host;

static void OnEvent(void* context, NetSession* session, void* user, uint32_t event) {
  Host* host = (Host*)context;
  int* logins = (int*)user;
  (void)session;
  switch (event & EVENT_MASK) {
    case EVENT_VIDEO:
      host->videoFrames++;
      return;
    case EVENT_LOGIN_OK:
    case EVENT_LOGIN_OK_NO_TALK:
      if ((*logins)++ == 0) host->loggedIn++;
      break;
    case EVENT_CONNECT_FAILED:
    case EVENT_TIMEOUT:
    case EVENT_DISCONNECTED:
    case EVENT_LOGIN_BUSY:
    case EVENT_LOGIN_DENIED:
      break;
    default:
      return;
  }
  printf("%s\n", EventName(event));
  fflush(stdout);
}

static void OnGroupTimer(uv_timer_t* timer);

/* Closes every handle, so that uv_run returns. */
static void StopLoop(Host* host) {
  if (host->descriptor >= 0) uv_close((uv_handle_t*)&host->groupReady, NULL);
  uv_close((uv_handle_t*)&host->groupTimer, NULL);
  uv_close((uv_handle_t*)&host->status, NULL);
  uv_close((uv_handle_t*)&host->stop, NULL);
}

/* Does what is due, then sets the timer for the group's next one. Without a descriptor the
 * sockets are looked at every 10 ms. */
static void RunGroup(Host* host) {
  if (NETSESSION_GroupRun(host->group, 0, OnEvent, host) < 0) {
    fprintf(stderr, "the group failed\n");
    StopLoop(host);
    return;
  }
  int32_t timeout = NETSESSION_GroupTimeout(host->group);
  if (host->descriptor < 0 && (timeout < 0 || timeout > 10)) timeout = 10;
  if (timeout < 0) {
    uv_timer_stop(&host->groupTimer);
  } else {
    uv_timer_start(&host->groupTimer, OnGroupTimer, (uint64_t)timeout, 0);
  }
}

static void OnGroupTimer(uv_timer_t* timer) {
  RunGroup((Host*)timer->data);
}

static void OnGroupReady(uv_poll_t* poll, int status, int events) {
  (void)status;
  (void)events;
  RunGroup((Host*)poll->data);
}

static void OnStatus(uv_timer_t* timer) {
  const Host* host = (const Host*)timer->data;
  printf("status loggedIn=%d/%d videoFrames=%ld\n", host->loggedIn, host->sessions,
         host->videoFrames);
  fflush(stdout);
}

static void OnStop(uv_timer_t* timer) {
  StopLoop((Host*)timer->data);
}

/* Opens `count` sessions to HOST:PORT in the group; each gets a login counter. */
static NetSession** OpenSessions(Host* host, const char* address, int count, const char* user,
                                 const char* password, int* logins) {
  char name[64];
  const char* colon = strrchr(address, ':');
  if (colon == NULL || colon == address || (size_t)(colon - address) >= sizeof name) return NULL;
  memcpy(name, address, (size_t)(colon - address));
  name[colon - address] = '\0';
  NetSession** sessions = calloc((size_t)count, sizeof *sessions);
  if (sessions == NULL) return NULL;
  for (int i = 0; i < count; i++) {
    sessions[i] = NETSESSION_Init(name, atoi(colon + 1), NULL, user, password, 0);
    if (sessions[i] == NULL || NETSESSION_GroupAdd(host->group, sessions[i], &logins[i]) != 0) {
      fprintf(stderr, "invalid settings for %s\n", address);
      return sessions;
    }
  }
  return sessions;
}

static void ReleaseSessions(Host* host, NetSession** sessions, int count) {
  for (int i = 0; sessions != NULL && i < count; i++) {
    if (sessions[i] == NULL) continue;
    NETSESSION_GroupRemove(host->group, sessions[i]);
    sessions[i]->Release(sessions[i]);
  }
  free(sessions);
}

static void StartLoop(Host* host, uv_loop_t* loop, uint64_t seconds) {
  host->descriptor = NETSESSION_GroupDescriptor(host->group);
  if (host->descriptor >= 0) {
    uv_poll_init(loop, &host->groupReady, host->descriptor);
    host->groupReady.data = host;
    uv_poll_start(&host->groupReady, UV_READABLE, OnGroupReady);
  }
  uv_timer_init(loop, &host->groupTimer);
  host->groupTimer.data = host;
  uv_timer_start(&host->groupTimer, OnGroupTimer, 0, 0);
  uv_timer_init(loop, &host->status);
  host->status.data = host;
  uv_timer_start(&host->status, OnStatus, 1000, 1000);
  uv_timer_init(loop, &host->stop);
  host->stop.data = host;
  uv_timer_start(&host->stop, OnStop, seconds * 1000, 0);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: NETSESSION_PASSWORD=... %s USER SECONDS HOST:PORT COUNT\n", argv[0]);
    return 2;
  }
  const char* password = getenv("NETSESSION_PASSWORD");
  Host host;
  memset(&host, 0, sizeof host);
  host.sessions = atoi(argv[4]);
  host.group = NETSESSION_GroupCreate();
  int* logins = calloc(host.sessions > 0 ? (size_t)host.sessions : 1, sizeof *logins);
  if (host.group == NULL || logins == NULL || host.sessions <= 0) return 2;
  NetSession** sessions = OpenSessions(&host, argv[3], host.sessions, argv[1],
                                       password != NULL ? password : "", logins);
  if (sessions != NULL) {
    uv_loop_t* loop = uv_default_loop();
    StartLoop(&host, loop, (uint64_t)atoi(argv[2]));
    uv_run(loop, UV_RUN_DEFAULT);
    OnStatus(&host.status);
    uv_loop_close(loop);
  }
  const int allLoggedIn = host.loggedIn == host.sessions;
  ReleaseSessions(&host, sessions, host.sessions);
  NETSESSION_GroupDestroy(host.group);
  free(logins);
  return allLoggedIn ? 0 : 1;
}
