/*
 * netsession: client library for network video servers and similar devices.
 *
 * A host creates one NetSession per device with NETSESSION_Init or NETSESSION_InitEx and
 * drives it by polling: Wait, then Process, in a loop. Process returns one 32-bit event code
 * per call; the host reads that event's fields from the record before the next Process call.
 *
 * The record is a plain C struct whose layout is part of the ABI. Fields before the
 * operation table are for the host to read; everything after it is the library's own.
 *
 * Threads: the host makes its calls on one session one at a time, except that SendCtrl,
 * SendAudio and SendAudioEx may run on other threads while one thread drives Process and
 * Wait. Close and Release never overlap another call on the same session. Different
 * sessions share nothing and may be driven from different threads.
 */
#ifndef NETSESSION_H
#define NETSESSION_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(NETSESSION_BUILDING)
#define NETSESSION_API __declspec(dllexport)
#else
#define NETSESSION_API __declspec(dllimport)
#endif
#else
#define NETSESSION_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library version, as NETSESSION_GetVersion reports it. */
#define NETSESSION_VERSION_MAJOR 2
#define NETSESSION_VERSION_MINOR 0
#define NETSESSION_VERSION_PATCH 0
#define NETSESSION_VERSION_BUILD 7

/* Connection states, the values of NetSession.state. */
enum {
  STATE_CONNECT = 0,      /* no socket; the next Process starts a connection attempt */
  STATE_CONNECTING = 1,   /* a non-blocking connect is in progress */
  STATE_CONNECTED = 2,    /* connected; the next Process sends the login request */
  STATE_LOGIN_WAIT = 3,   /* login sent; waiting for the device's answer */
  STATE_ONLINE = 4,       /* logged in; keep-alives go out, messages become events */
  STATE_LOGIN_FAILED = 5, /* login refused; the next Process closes the connection */
  STATE_RETRY_WAIT = 6    /* closed after a refused login; pausing 3 to 4 s */
};

/*
 * Event codes returned by Process. The top byte names the event; bits 8..15 carry change
 * flags (video, audio) and bits 16..22 status flags (video, EVNT). Mask with EVENT_MASK.
 * Process returns 0xFFFFFFFF for a null session.
 */
#define EVENT_MASK 0xFF000000u
#define EVENT_NONE 0x00000000u             /* nothing to report */
#define EVENT_LOGIN_OK 0x01000000u         /* logged in; deviceInfo holds the login reply */
#define EVENT_VIDEO 0x02000000u            /* data/dataLength: video payload; video fields set */
#define EVENT_AUDIO 0x03000000u            /* data/dataLength: audio payload */
#define EVENT_LOGIN_OK_NO_TALK 0x04000000u /* logged in, talk requested but not granted */
#define EVENT_STYP 0x05000000u             /* serviceFlags replaced by the device */
#define EVENT_ACK 0x06000000u              /* data: "ACK_" and its payload */
#define EVENT_EVNT 0x07000000u             /* data: "EVNT" and its payload; status flags */
#define EVENT_EVBE 0x08000000u             /* "EVBE" received; no data */
#define EVENT_EVEN 0x09000000u             /* "EVEN" received; no data */
#define EVENT_CTRL 0x0A000000u             /* data: any other command and its payload */
#define EVENT_LOGIN_BUSY 0x10000000u       /* login refused: device has too many sessions */
#define EVENT_LOGIN_DENIED 0x20000000u     /* login refused: bad credentials or other reason */
#define EVENT_CONNECT_FAILED 0x30000000u   /* the connection attempt failed at once */
#define EVENT_TIMEOUT 0x40000000u          /* connect or login reply not complete in time */
#define EVENT_DISCONNECTED 0x50000000u     /* socket, send or receive failure */

/* Change flags of EVENT_VIDEO: the header field differs from the last one seen. */
#define VIDEO_FORMAT_CHANGED 0x0100u
#define VIDEO_PARAM1_CHANGED 0x0200u
#define VIDEO_PARAM2_CHANGED 0x0400u
#define VIDEO_PARAM3_CHANGED 0x0800u
#define VIDEO_PARAM4_CHANGED 0x1000u
#define VIDEO_PARAM5_CHANGED 0x2000u
#define VIDEO_PARAM6_CHANGED 0x4000u
#define VIDEO_PARAM7_CHANGED 0x8000u

/* Change flags of EVENT_AUDIO. */
#define AUDIO_FORMAT_CHANGED 0x0100u
#define AUDIO_PARAM1_CHANGED 0x0200u
#define AUDIO_PARAM2_CHANGED 0x0400u
#define AUDIO_PARAM3_CHANGED 0x0800u

/* Status flags of EVENT_VIDEO and EVENT_EVNT, decoded from the four status bytes. */
#define STATUS_FLAG0 0x010000u
#define STATUS_FLAG1 0x020000u
#define STATUS_FLAG2 0x040000u
#define STATUS_FLAG3 0x080000u
#define STATUS_FLAG4 0x100000u
#define STATUS_TOGGLED 0x200000u /* bit 6 changed since the status bytes last seen */
#define STATUS_FLAG5 0x400000u

/* Creation flags: bit i asks for service i. */
#define NETSESSION_SERVICE_TALK 0x04 /* service 2: talk-back audio */

/* Send buffer kinds. */
#define KIND_MEDIA 1   /* talk audio: at most four wait; the oldest unsent gives way */
#define KIND_CONTROL 2 /* every other packet; never dropped */

#define NETSESSION_SEND_BUFFERS 10
#define NETSESSION_PACKET_CAPACITY 5120
#define NETSESSION_RX_CAPACITY 1048576

typedef struct NetSession NetSession;
typedef struct SendBuffer SendBuffer;
typedef struct SendQueue SendQueue;

/* Storage for the platform's lock; its size and alignment never depend on build options. */
typedef union NetSessionLock {
  unsigned char storage[64];
  void* alignPointer;
  long long alignInteger;
  double alignFloat;
} NetSessionLock;

/* One slot of the send pool: a whole packet as it goes on the wire. Library-private. */
struct SendBuffer {
  SendBuffer* prev;
  SendBuffer* next;
  uint8_t inUse;
  uint8_t kind;
  uint32_t length;
  uint8_t packet[NETSESSION_PACKET_CAPACITY];
};

/* FIFO of outgoing packets on a fixed pool; guarded by its lock. Library-private. */
struct SendQueue {
  SendBuffer* head;
  SendBuffer* tail;
  NetSessionLock lock;
  uint8_t count;
  uint32_t mediaCount;
  uint32_t sentOffset;
  void (*Destroy)(SendQueue* queue);
  int32_t (*Push)(SendQueue* queue, SendBuffer* buffer);
  int32_t (*Remove)(SendQueue* queue, SendBuffer* buffer);
  void (*Clear)(SendQueue* queue);
  SendBuffer* (*AcquireBuffer)(SendQueue* queue);
  int32_t (*Flush)(SendQueue* queue, int32_t socket);
  SendBuffer pool[NETSESSION_SEND_BUFFERS];
};

struct NetSession {
  /* ---- Read by the host after Process; fields an event does not set keep their values. */
  int32_t state;           /* STATE_* */
  int32_t lastGroupFrames; /* video messages in the previous frame group */
  uint32_t videoValueA;    /* last video header, bytes 20..23 */
  uint32_t videoGroupId;   /* last video header, frame-group id */
  uint32_t videoValueC;    /* last video header, bytes 28..31 */
  uint8_t videoFrameByte;  /* last video header, byte 33 */
  int32_t dataLength;      /* length of data; never negative */
  /* Data of the last event that carries data, inside rxBuffer. Valid until the next
   * Process call on this session, which may overwrite it; copy it to keep it. */
  unsigned char* data;
  /* "M51Q" devices only: extra video header bytes (message offset 48). Same lifetime. */
  unsigned char* extraData;
  int32_t serviceFlags[6]; /* 0 or 1 each; [2] is talk. Request first, then the device's */
  uint8_t deviceInfo[106]; /* login reply's device block, kept current by decoding */

  /* ---- Operations; each takes the session first. */
  /* Ends the current connection (logout first when online); the queue ends empty. 0. */
  int32_t (*Close)(NetSession* session);
  /* Closes and frees the session; the pointer is invalid afterwards. 0. */
  int32_t (*Release)(NetSession* session);
  /* Queues talk audio: 0 queued (or dropped: no buffer), -1 null, -2 no socket,
   * -3 talk off, -4 payload above 5,084 bytes, -5 socket error on the send attempt. */
  int32_t (*SendAudio)(NetSession* session, const void* payload, uint32_t length);
  /* As SendAudio, with the audio header's format fields. */
  int32_t (*SendAudioEx)(NetSession* session, uint32_t format, uint8_t param1, uint8_t param2,
                         uint16_t param3, const void* payload, uint32_t length);
  /* Queues a control command: 0 queued, -1 null, -2 no socket, -3 no send buffer free,
   * -4 payload above 5,100 bytes, -5 socket error on the send attempt. */
  int32_t (*SendCtrl)(NetSession* session, uint32_t command, const void* payload, uint32_t length);
  /* One step of the session's work; returns an event code. */
  uint32_t (*Process)(NetSession* session);
  /* Sleeps until the socket is readable (or writable while packets wait) or the time-out
   * passes; returns at once (1) when the next step needs no socket event. Returns the
   * number of ready conditions (1 or 2), 0 on time-out, -1 on failure or null session. */
  int32_t (*Wait)(NetSession* session, int32_t seconds, int32_t microseconds);

  /* ---- Library working state: the host leaves everything below alone. */
  int32_t socket;
  uint32_t groupId;
  int32_t groupFrames;
  uint32_t deadline;
  uint32_t nextKeepAlive;
  char userName[16];
  uint8_t credentials[32];
  uint8_t streamMode;
  char auxName[32];
  char host[64];
  int32_t port;
  int32_t messageLength;
  uint32_t receivedBytes;
  uint8_t rxBuffer[NETSESSION_RX_CAPACITY];
  SendQueue sendQueue;
  uint32_t audioSequence;
};

/* Fills version[0..3] with 2, 0, 0, 7 and returns version. */
NETSESSION_API int32_t* NETSESSION_GetVersion(int32_t* version);

/*
 * Creates a session; no network traffic happens until the first Process. Returns null when
 * host is null or 64 characters or longer, auxName 32 or longer, userName or password null
 * or 16 or longer. port keeps its low 16 bits; flags bit i asks for service i (0..5).
 * The password is not kept: only a scrambled credential block made from it.
 */
NETSESSION_API NetSession* NETSESSION_Init(const char* host, int32_t port, const char* auxName,
                                           const char* userName, const char* password,
                                           int32_t flags);

/* As NETSESSION_Init, with the stream mode to ask for (low byte; 1 to 4, others sent as 1). */
NETSESSION_API NetSession* NETSESSION_InitEx(const char* host, int32_t port, int32_t streamMode,
                                             const char* auxName, const char* userName,
                                             const char* password, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* NETSESSION_H */
