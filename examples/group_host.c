/*
 * Many devices, one thread: every session in one group, which waits on all their sockets at
 * once and keeps their timers. One line per login and per connection event, a count of the
 * media, a summary at the end; Ctrl-C stops it.
 *
 *   NETSESSION_PASSWORD=secret group_host USER SECONDS HOST:PORT [HOST:PORT...]
 *
 * A device may be named more than once, to open several sessions to it. Exits with 0 when
 * every session logged in at least once.
 */
#define _POSIX_C_SOURCE 200809L
#include <netsession.h>
#include <netsession_group.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "event_name.h"

typedef struct Device {
  NetSession* session;
  const char* address; /* HOST:PORT as given */
  int logins;
  long videoFrames;
  long audioBlocks;
  long long mediaBytes;
} Device;

static volatile sig_atomic_t stopRequested = 0;

static void RequestStop(int signalNumber) {
  (void)signalNumber;
  stopRequested = 1;
}

/* Called by the group once per event, right after the Process that reported it: the event's
 * fields and data are valid until this returns. */
static void OnEvent(void* context, NetSession* session, void* user, uint32_t event) {
  Device* device = (Device*)user;
  (void)context;
  switch (event & EVENT_MASK) {
    case EVENT_VIDEO:
      device->videoFrames++;
      device->mediaBytes += session->dataLength;
      return;
    case EVENT_AUDIO:
      device->audioBlocks++;
      device->mediaBytes += session->dataLength;
      return;
    case EVENT_LOGIN_OK:
    case EVENT_LOGIN_OK_NO_TALK:
      device->logins++;
      break;
    case EVENT_ACK:
    case EVENT_EVNT:
    case EVENT_EVBE:
    case EVENT_EVEN:
    case EVENT_STYP:
    case EVENT_CTRL:
      return;
    default:
      break;
  }
  printf("%s device=%s\n", EventName(event), device->address);
  fflush(stdout);
}

/* Splits HOST:PORT into host (copied to `host`, at most hostSize - 1 characters) and port. */
static int ParseAddress(const char* text, char* host, size_t hostSize, int* port) {
  const char* colon = strrchr(text, ':');
  if (colon == NULL || (size_t)(colon - text) >= hostSize || colon == text) return 0;
  memcpy(host, text, (size_t)(colon - text));
  host[colon - text] = '\0';
  *port = atoi(colon + 1);
  return *port > 0 && *port < 65536;
}

static int OpenDevices(Device* devices, int count, char** addresses, const char* user,
                       const char* password, NetSessionGroup* group) {
  for (int i = 0; i < count; i++) {
    char host[64];
    int port = 0;
    devices[i].address = addresses[i];
    if (!ParseAddress(addresses[i], host, sizeof host, &port)) {
      fprintf(stderr, "not HOST:PORT: %s\n", addresses[i]);
      return 0;
    }
    devices[i].session = NETSESSION_Init(host, port, NULL, user, password, 0);
    if (devices[i].session == NULL ||
        NETSESSION_GroupAdd(group, devices[i].session, &devices[i]) != 0) {
      fprintf(stderr, "invalid settings for %s\n", addresses[i]);
      return 0;
    }
  }
  return 1;
}

/* Takes each session out of the group and releases it, which logs it out. */
static void CloseDevices(Device* devices, int count, NetSessionGroup* group) {
  for (int i = 0; i < count; i++) {
    if (devices[i].session == NULL) continue;
    NETSESSION_GroupRemove(group, devices[i].session);
    devices[i].session->Release(devices[i].session);
  }
}

static int Summarize(const Device* devices, int count) {
  int loggedIn = 0;
  long video = 0, audio = 0;
  long long bytes = 0;
  for (int i = 0; i < count; i++) {
    loggedIn += devices[i].logins > 0;
    video += devices[i].videoFrames;
    audio += devices[i].audioBlocks;
    bytes += devices[i].mediaBytes;
  }
  printf("summary sessions=%d loggedIn=%d videoFrames=%ld audioBlocks=%ld mediaBytes=%lld\n", count,
         loggedIn, video, audio, bytes);
  return loggedIn == count;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: NETSESSION_PASSWORD=... %s USER SECONDS HOST:PORT...\n", argv[0]);
    return 2;
  }
  const char* password = getenv("NETSESSION_PASSWORD");
  const int count = argc - 3;
  Device* devices = calloc((size_t)count, sizeof *devices);
  NetSessionGroup* group = NETSESSION_GroupCreate();
  if (devices == NULL || group == NULL) {
    fprintf(stderr, "out of resources\n");
    return 1;
  }
  int allLoggedIn = 0;
  if (OpenDevices(devices, count, argv + 3, argv[1], password != NULL ? password : "", group)) {
    signal(SIGINT, RequestStop);
    const time_t end = time(NULL) + atoi(argv[2]);
    /* One thread for every device: Run sleeps until a socket or a timer has work. */
    while (!stopRequested && time(NULL) < end) {
      if (NETSESSION_GroupRun(group, 200, OnEvent, NULL) < 0) break;
    }
    allLoggedIn = Summarize(devices, count);
  }
  CloseDevices(devices, count, group);
  NETSESSION_GroupDestroy(group);
  free(devices);
  return allLoggedIn ? 0 : 1;
}
