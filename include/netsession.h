/*
 * netsession: client library for network video servers and similar devices.
 *
 * One NetSession per device connection. Create it with NETSESSION_Init or NETSESSION_InitEx
 * and drive it by polling from one thread:
 *
 *   for (;;) {
 *     session->Wait(session, 0, 200000);          sleep until the socket has work
 *     uint32_t event = session->Process(session); one step; one event code
 *     ... read the event's fields from *session ...
 *   }
 *   session->Release(session);
 *
 * The session connects, logs in, keeps the link alive and reconnects by itself for as long
 * as the host calls Process; nothing happens between calls. Every failure is reported once
 * and the next call connects again.
 *
 * Ownership: the host owns the record from creation until Release; the library never frees
 * it on its own. The record is a plain C struct whose layout is part of the ABI. The fields
 * before the operation table, and the block appended at the end (lastMessage, diagnostics),
 * are for the host to read; it writes none of them. Everything else after the operation table
 * is the library's own: the host neither reads nor writes it.
 *
 * Lifetime of received data: data and extraData point into the session's receive buffer.
 * What they point at stays valid until the next Process call on the same session (or
 * Release), which may overwrite it. A host that needs the bytes longer copies them.
 *
 * Threads: the library starts no threads and has no global state; each call runs on the
 * caller's thread. One thread drives a session (Process, Wait, and reading the event
 * fields). SendCtrl, SendAudio and SendAudioEx may be called from any other threads at the
 * same time. Close and Release never overlap another call on the same session, the send
 * operations included. Different sessions share nothing and may run on different threads.
 *
 * Calls block only in Wait (up to its time-out), in the name lookup of a connection attempt,
 * in a wait of at most 10 ms while a connect is in progress, and in Close or Release on an
 * online session, which hand the logout to the socket for up to about a second.
 *
 * Security: the login carries the password as a reversible scramble, not encrypted. Use the
 * library on trusted networks or through a tunnel.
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

/* Version of this header; NETSESSION_GetVersion reports the library's, 2.0.0.7. */
#define NETSESSION_VERSION_MAJOR 2
#define NETSESSION_VERSION_MINOR 0
#define NETSESSION_VERSION_PATCH 0
#define NETSESSION_VERSION_BUILD 7

/* Connection states, the values of NetSession.state. Only Process changes the state. */
enum {
  STATE_CONNECT = 0,      /* no socket; the next Process starts a connection attempt */
  STATE_CONNECTING = 1,   /* a non-blocking connect is in progress (3 to 4 s at most) */
  STATE_CONNECTED = 2,    /* connected; the next Process sends the login request */
  STATE_LOGIN_WAIT = 3,   /* login sent; waiting 3 to 4 s at most for the device's answer */
  STATE_ONLINE = 4,       /* logged in; keep-alives go out, messages become events */
  STATE_LOGIN_FAILED = 5, /* login refused; the next Process closes the connection */
  STATE_RETRY_WAIT = 6    /* closed after a refused login; pausing 3 to 4 s, no socket */
};

/*
 * Event codes, the result of Process. The top byte names the event: compare
 * (event & EVENT_MASK) with the codes below. Bits 8..15 carry change flags (EVENT_VIDEO,
 * EVENT_AUDIO) and bits 16..22 status flags (EVENT_VIDEO, EVENT_EVNT); the other events
 * carry no flags. Process returns 0xFFFFFFFF for a null session, which is no event.
 *
 * Events that set data and dataLength say so below; every other event leaves both as the
 * last event that set them, and they may then point at bytes a later message overwrote.
 * Fields an event does not name keep their values.
 */
#define EVENT_MASK 0xFF000000u
/* Nothing to report: a step of connecting or receiving, or a message that was dropped
 * (unknown kind, too short for its kind, or not expected before the login answer). */
#define EVENT_NONE 0x00000000u
/* Logged in (state STATE_ONLINE). deviceInfo holds the device's block from the reply. */
#define EVENT_LOGIN_OK 0x01000000u
/* A video frame. data/dataLength: the video payload. Sets videoValueA, videoGroupId,
 * videoValueC, videoFrameByte; lastGroupFrames when a new frame group begins; extraData for
 * "M51Q" devices; the stream parameters and status bytes in deviceInfo. */
#define EVENT_VIDEO 0x02000000u
/* A block of audio. data/dataLength: the audio payload. Updates the audio parameters in
 * deviceInfo. */
#define EVENT_AUDIO 0x03000000u
/* Logged in, but the talk service the host asked for was not granted: serviceFlags[2] is
 * now 0 and SendAudio/SendAudioEx return -3 until an EVENT_STYP grants it. */
#define EVENT_LOGIN_OK_NO_TALK 0x04000000u
/* The device replaced the service flags: read serviceFlags. data is not set. */
#define EVENT_STYP 0x05000000u
/* The device acknowledged. data/dataLength: the command "ACK_" and its payload. */
#define EVENT_ACK 0x06000000u
/* A status report. data/dataLength: the command "EVNT" and its payload; status flags in
 * bits 16..22; the status bytes in deviceInfo are updated. */
#define EVENT_EVNT 0x07000000u
#define EVENT_EVBE 0x08000000u /* "EVBE" from the device; sets nothing */
#define EVENT_EVEN 0x09000000u /* "EVEN" from the device; sets nothing */
/* Any other control message while online. data/dataLength: its four-character command
 * (first character first) and its payload. */
#define EVENT_CTRL 0x0A000000u
/* Login refused: the device has too many sessions. The session pauses 3 to 4 s
 * (STATE_RETRY_WAIT) and then logs in again. */
#define EVENT_LOGIN_BUSY 0x10000000u
/* Login refused for bad credentials or any other reason; the same pause and retry. */
#define EVENT_LOGIN_DENIED 0x20000000u
/* The connection attempt failed before it was under way (name lookup, socket, or a connect
 * the system turned down at once); the library may write a line about it to standard error.
 * The next Process tries again without a pause. */
#define EVENT_CONNECT_FAILED 0x30000000u
/* The connect or the login answer did not complete within 3 to 4 s; the connection is
 * closed and the next Process tries again. */
#define EVENT_TIMEOUT 0x40000000u
/* The connection was lost or closed: a socket, send or receive failure, the device closing
 * its side, a message whose total length is above 1 MiB or 16 bytes or less, or the host's
 * own Close; also a connect that failed while in progress, which is how a refused connection
 * is reported as a rule. The connection is closed (with a logout when it was online) and the
 * next Process reconnects. */
#define EVENT_DISCONNECTED 0x50000000u

/*
 * Every event kind once, for hosts that name or list them: X(NAME, name) for EVENT_NAME, with
 * a lower-case name for languages that spell members so. Expand it with a macro of your own:
 *   #define CASE(NAME, name) case EVENT_##NAME: return #NAME;
 *   switch (event & EVENT_MASK) { NETSESSION_EVENT_KINDS(CASE) }
 */
/* clang-format off */
#define NETSESSION_EVENT_KINDS(X)                                                        \
  X(NONE, none) X(LOGIN_OK, login_ok) X(VIDEO, video) X(AUDIO, audio)                    \
  X(LOGIN_OK_NO_TALK, login_ok_no_talk) X(STYP, styp) X(ACK, ack) X(EVNT, evnt)          \
  X(EVBE, evbe) X(EVEN, even) X(CTRL, ctrl) X(LOGIN_BUSY, login_busy)                    \
  X(LOGIN_DENIED, login_denied) X(CONNECT_FAILED, connect_failed) X(TIMEOUT, timeout)    \
  X(DISCONNECTED, disconnected)
/* clang-format on */

/* The flags of each family once, in bit order, as NETSESSION_EVENT_KINDS lists the kinds:
 * X(NAME, name) for VIDEO_NAME_CHANGED, AUDIO_NAME_CHANGED and STATUS_NAME. */
/* clang-format off */
#define NETSESSION_VIDEO_CHANGES(X)                                                        \
  X(FORMAT, format) X(PARAM1, param1) X(PARAM2, param2) X(PARAM3, param3)                  \
  X(PARAM4, param4) X(PARAM5, param5) X(PARAM6, param6) X(PARAM7, param7)
#define NETSESSION_AUDIO_CHANGES(X)                                                        \
  X(FORMAT, format) X(PARAM1, param1) X(PARAM2, param2) X(PARAM3, param3)
#define NETSESSION_STATUS_FLAGS(X)                                                         \
  X(FLAG0, flag0) X(FLAG1, flag1) X(FLAG2, flag2) X(FLAG3, flag3) X(FLAG4, flag4)          \
  X(TOGGLED, toggled) X(FLAG5, flag5)
/* clang-format on */

/* The connection was lost, refused or timed out; the next Process connects again. */
static inline int NETSESSION_IsConnectionFailure(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_CONNECT_FAILED || kind == EVENT_TIMEOUT || kind == EVENT_DISCONNECTED;
}
/* The device refused the login; the session pauses 3 to 4 s before it tries again. */
static inline int NETSESSION_IsLoginRefused(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_LOGIN_BUSY || kind == EVENT_LOGIN_DENIED;
}
static inline int NETSESSION_IsLoginSuccess(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_LOGIN_OK || kind == EVENT_LOGIN_OK_NO_TALK;
}
/* The event set data and dataLength. */
static inline int NETSESSION_EventCarriesData(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_VIDEO || kind == EVENT_AUDIO || kind == EVENT_ACK || kind == EVENT_EVNT ||
         kind == EVENT_CTRL;
}
/* The event came from a complete device message, whole in lastMessage. */
static inline int NETSESSION_EventHasMessage(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return (kind >= EVENT_LOGIN_OK && kind <= EVENT_CTRL) || kind == EVENT_LOGIN_BUSY ||
         kind == EVENT_LOGIN_DENIED;
}
/* A message the device sent while online, whole in lastMessage: what a recording keeps. */
static inline int NETSESSION_IsOnlineMessage(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind >= EVENT_VIDEO && kind <= EVENT_CTRL && kind != EVENT_LOGIN_OK_NO_TALK;
}

/* Change flags of EVENT_VIDEO: the frame's header field differs from the value last seen
 * (at first, the login reply's). Each change is reported once, by the first frame with the
 * new value, and the new value is then kept in deviceInfo. */
#define VIDEO_FORMAT_CHANGED 0x0100u
#define VIDEO_PARAM1_CHANGED 0x0200u
#define VIDEO_PARAM2_CHANGED 0x0400u
#define VIDEO_PARAM3_CHANGED 0x0800u
#define VIDEO_PARAM4_CHANGED 0x1000u
#define VIDEO_PARAM5_CHANGED 0x2000u
#define VIDEO_PARAM6_CHANGED 0x4000u
#define VIDEO_PARAM7_CHANGED 0x8000u

/* Change flags of EVENT_AUDIO, reported the same way for the audio header's fields. */
#define AUDIO_FORMAT_CHANGED 0x0100u
#define AUDIO_PARAM1_CHANGED 0x0200u
#define AUDIO_PARAM2_CHANGED 0x0400u
#define AUDIO_PARAM3_CHANGED 0x0800u

/*
 * Status flags of EVENT_VIDEO and EVENT_EVNT, from the message's four status bytes s0..s3.
 * FLAG0..FLAG5 follow the bits of every message; TOGGLED reports a change once.
 *   flag      "M51Q" devices       other devices
 *   FLAG0     bit 3 of s0          any of bits 0..3 of s0
 *   FLAG1..3  bit 3 of s1..s3      never
 *   FLAG4     bit 4 of s0          bit 4 of s0
 *   FLAG5     never                bit 5 of s0
 */
#define STATUS_FLAG0 0x010000u
#define STATUS_FLAG1 0x020000u
#define STATUS_FLAG2 0x040000u
#define STATUS_FLAG3 0x080000u
#define STATUS_FLAG4 0x100000u
/* Bit 6 of a status byte differs from the status bytes last seen (in a video header, an
 * "EVNT" or the login reply); s0..s3 for "M51Q" devices, s0 alone for others. */
#define STATUS_TOGGLED 0x200000u
#define STATUS_FLAG5 0x400000u

/* Creation flags: bit i (0..5) asks for service i at login. */
#define NETSESSION_SERVICE_TALK 0x04 /* service 2: talk-back audio (SendAudio, SendAudioEx) */
#define NETSESSION_SERVICE_COUNT 6   /* services 0..5, the entries of serviceFlags */
#define NETSESSION_SERVICE_TALK_INDEX 2

/* The longest texts creation accepts, in characters without the terminator. */
#define NETSESSION_HOST_MAX 63
#define NETSESSION_AUX_NAME_MAX 31
#define NETSESSION_USER_NAME_MAX 15
#define NETSESSION_PASSWORD_MAX 15

/* The 32-bit word of a four-character code, first character in the least significant byte, as
 * deviceKind, loginReason and control commands hold them: NETSESSION_FOURCC('M', '5', '1', 'Q'). */
#define NETSESSION_FOURCC(a, b, c, d)                                 \
  ((uint32_t)(unsigned char)(a) | (uint32_t)(unsigned char)(b) << 8 | \
   (uint32_t)(unsigned char)(c) << 16 | (uint32_t)(unsigned char)(d) << 24)
/* Reads a little-endian 32-bit word at any offset, such as a control event's command at data. */
static inline uint32_t NETSESSION_ReadU32LE(const unsigned char* at) {
  return NETSESSION_FOURCC(at[0], at[1], at[2], at[3]);
}

/* The device block (deviceInfo): its size and the offsets of its fields. */
#define NETSESSION_DEVICE_INFO_SIZE 106
#define NETSESSION_INFO_DEVICE_KIND 0      /* four characters, such as "M51Q" */
#define NETSESSION_INFO_GRANTED_SERVICES 4 /* bit i: service i granted at login */
#define NETSESSION_INFO_STATUS_BYTES 90    /* the last four status bytes */
#define NETSESSION_STATUS_BYTE_COUNT 4     /* also the first bytes of an EVENT_EVNT's payload */

/* Every wire message, as lastMessage holds it, starts with a 16-byte common header. */
#define NETSESSION_MESSAGE_HEADER_SIZE 16
/* The largest payloads SendCtrl and SendAudio/SendAudioEx take. */
#define NETSESSION_MAX_CTRL_PAYLOAD 5100
#define NETSESSION_MAX_AUDIO_PAYLOAD 5084

/* Send buffer kinds, library-private. */
#define KIND_MEDIA 1   /* talk audio: at most four wait; the oldest unsent gives way */
#define KIND_CONTROL 2 /* every other packet; never dropped */

#define NETSESSION_SEND_BUFFERS 10      /* packets that can wait to be sent */
#define NETSESSION_PACKET_CAPACITY 5120 /* largest packet: header and payload */
#define NETSESSION_RX_CAPACITY 1048576  /* largest message accepted from a device */

/*
 * Steps that can end a connection or an attempt, the values of NetSessionDiagnostics.failedStep,
 * with the events that report them. A connection the host ended with Close is reported at the
 * step that finds it gone, with platformError 10038 (WSAENOTSOCK).
 */
enum {
  NETSESSION_STEP_NONE = 0,          /* nothing has ended a connection yet */
  NETSESSION_STEP_NAME_LOOKUP = 1,   /* EVENT_CONNECT_FAILED: the host name did not resolve
                                        (11001 WSAHOST_NOT_FOUND, 11002 WSATRY_AGAIN, ...; 10060
                                        WSAETIMEDOUT when a session group waited 5 s for it) */
  NETSESSION_STEP_CONNECT = 2,       /* EVENT_CONNECT_FAILED: no socket, or the connect failed at
                                        once; EVENT_DISCONNECTED: the connect in progress failed
                                        (10061 WSAECONNREFUSED for a refused connection) */
  NETSESSION_STEP_SEND = 3,          /* EVENT_DISCONNECTED: a send failed: the login, a keep-alive
                                        or a queued packet (10054 WSAECONNRESET, ...) */
  NETSESSION_STEP_RECEIVE = 4,       /* EVENT_DISCONNECTED: a receive failed (10054 ...), or the
                                        device ended the stream (platformError 0) */
  NETSESSION_STEP_FRAMING_LIMIT = 5, /* EVENT_DISCONNECTED: a message announced a total length
                                        above 1 MiB, or of 16 bytes or less (platformError 0) */
  NETSESSION_STEP_TIMEOUT = 6,       /* EVENT_TIMEOUT: the connect or the login answer took longer
                                        than 3 to 4 s (platformError 0) */
  NETSESSION_STEP_LOGIN = 7          /* EVENT_LOGIN_BUSY, EVENT_LOGIN_DENIED: the device refused the
                                        login; loginReason says why (platformError 0) */
};

/* Why the last connection or attempt ended. Every EVENT_CONNECT_FAILED, EVENT_TIMEOUT,
 * EVENT_DISCONNECTED, EVENT_LOGIN_BUSY and EVENT_LOGIN_DENIED replaces all four fields; read
 * them after that event, like the event fields. All zero until the first such event. */
typedef struct NetSessionDiagnostics {
  int32_t failedStep;    /* NETSESSION_STEP_* */
  int32_t platformError; /* the platform's error number (Winsock numbering, on POSIX systems
                            too), 0 for an orderly end of stream or a step that had none */
  uint32_t loginReason;  /* NETSESSION_STEP_LOGIN: the device's four-character reason, first
                            character in the least significant byte ("AUTH", "OVMX"), 0 when the
                            refusal gave none; 0 for every other step */
  int32_t timedOutStep;  /* NETSESSION_STEP_TIMEOUT: the step that got no answer in time,
                            NETSESSION_STEP_CONNECT or NETSESSION_STEP_LOGIN; 0 otherwise */
} NetSessionDiagnostics;

typedef struct NetSession NetSession;
typedef struct SendBuffer SendBuffer;
typedef struct SendQueue SendQueue;

/* Storage for the platform's lock; its size and alignment never depend on build options.
 * Library-private. */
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
  /* ---- Read by the host, on the thread that drives Process, after the Process call that
   * reported the event. The host writes none of these fields. */
  int32_t state; /* STATE_*; changed only by Process */
  /* Video frames counted in the previous frame group; set by the EVENT_VIDEO whose group id
   * differs from the one before, which opens a new group. */
  int32_t lastGroupFrames;
  uint32_t videoValueA;   /* EVENT_VIDEO: the frame header's bytes 20..23 */
  uint32_t videoGroupId;  /* EVENT_VIDEO: the frame's group id (header bytes 24..27) */
  uint32_t videoValueC;   /* EVENT_VIDEO: the frame header's bytes 28..31 */
  uint8_t videoFrameByte; /* EVENT_VIDEO: the frame header's byte 33 */
  /* Length of data, never negative. Set with data by EVENT_VIDEO, EVENT_AUDIO, EVENT_ACK,
   * EVENT_EVNT and EVENT_CTRL. */
  int32_t dataLength;
  /* The data of the last event that carries data, inside the receive buffer: the payload of
   * a video or audio message, or the four-character command and payload of a control
   * message. Null until the first such event. Valid until the next Process call on this
   * session, which may overwrite it; copy it to keep it. Never write through it. */
  unsigned char* data;
  /* "M51Q" devices only: the extra video header bytes (message offset 48) of the last
   * EVENT_VIDEO; they end where data begins. Null for every other device. Same lifetime. */
  unsigned char* extraData;
  /* Service i on (1) or off (0); [2] is talk-back audio. At creation the host's request
   * (the flags argument); [2] is cleared by EVENT_LOGIN_OK_NO_TALK, and all six are
   * replaced by EVENT_STYP. Every login asks for the current values. */
  int32_t serviceFlags[NETSESSION_SERVICE_COUNT];
  /* The device block of the last login reply (zero-filled when the reply is shorter),
   * kept current by decoding. Bytes 0..3: device kind, four characters (such as "M51Q");
   * byte 4: services granted at login (bit i = service i); bytes 72..89 and 95..105: the
   * last video and audio parameters; bytes 90..93: the last status bytes. */
  uint8_t deviceInfo[NETSESSION_DEVICE_INFO_SIZE];

  /* ---- Operations; each takes the session first. The host calls them through these
   * pointers, which never change. */

  /* Ends the current connection: queued packets are dropped (one already being sent is
   * finished), a logout goes out when online (waiting up to about a second for the socket
   * to take it), and the socket is closed. state is left as it was; the next Process
   * notices the missing socket and reconnects. Always 0. Not while another call on this
   * session runs. */
  int32_t (*Close)(NetSession* session);
  /* Close, then frees the session; the pointer is invalid afterwards. Always 0. Call it once,
   * when no other thread uses the session. */
  int32_t (*Release)(NetSession* session);
  /* Queues one block of talk-back audio (at most 5,084 bytes) with the next sequence number
   * and tries once to send it; the format fields of its header are 0. The payload is copied:
   * the caller's buffer is free again on return. Needs a connection (a socket: from the
   * start of a connection attempt until it fails or closes) and talk on (serviceFlags[2]).
   * At most four blocks wait; a fifth drops the oldest one not yet being sent. Returns
   *    0  queued, or dropped because no send buffer was free
   *   -1  null session      -2  no connection     -3  talk is off
   *   -4  payload too long  -5  socket error on the send attempt (the block stays queued;
   *                             the next Process reports the failure) */
  int32_t (*SendAudio)(NetSession* session, const void* payload, uint32_t length);
  /* As SendAudio, with the audio header's format fields (format, param1..param3) filled. */
  int32_t (*SendAudioEx)(NetSession* session, uint32_t format, uint8_t param1, uint8_t param2,
                         uint16_t param3, const void* payload, uint32_t length);
  /* Queues a control command and tries once to send it. command is a four-character code
   * with its first character in the least significant byte ("ABCD" is 0x44434241); the
   * payload (at most 5,100 bytes) is copied and goes out unchanged. Returns
   *    0  queued             -1  null session        -2  no connection
   *   -3  no send buffer free; nothing queued       -4  payload too long
   *   -5  socket error on the send attempt (the command stays queued) */
  int32_t (*SendCtrl)(NetSession* session, uint32_t command, const void* payload, uint32_t length);
  /* Does one step of the session's work (a keep-alive when due, one send, then one step of
   * connecting, logging in or receiving) and returns one event code, EVENT_NONE when there is
   * nothing to report. A message takes at least two calls. Call it in a loop, as a rule after
   * Wait, on the thread that drives the session. */
  uint32_t (*Process)(NetSession* session);
  /* Sleeps until the socket is readable (or writable while packets wait to be sent) or the
   * time-out passes. Returns the number of ready conditions (1 or 2), 0 on time-out, -1 on
   * failure or for a null session. Returns 1 at once, without sleeping, when the next step
   * needs no socket event: in STATE_CONNECT and STATE_CONNECTED, and without a socket, which
   * includes STATE_RETRY_WAIT; a host that does not want to spin sleeps itself there. It
   * does not see a connect complete: keep the time-out short in STATE_CONNECTING. Keep it
   * under a second while online so that keep-alives leave on time. */
  int32_t (*Wait)(NetSession* session, int32_t seconds, int32_t microseconds);

  /* ---- Library working state: the host leaves everything below alone. */
  int32_t socket;
  uint32_t groupId;
  int32_t groupFrames;
  uint32_t deadline;
  uint32_t nextKeepAlive;
  char userName[NETSESSION_USER_NAME_MAX + 1];
  uint8_t credentials[32];
  uint8_t streamMode;
  char auxName[NETSESSION_AUX_NAME_MAX + 1];
  char host[NETSESSION_HOST_MAX + 1];
  int32_t port;
  int32_t messageLength;
  uint32_t receivedBytes;
  uint8_t rxBuffer[NETSESSION_RX_CAPACITY];
  SendQueue sendQueue;
  uint32_t audioSequence;

  /* ---- Appended after every earlier field, whose offsets never move: read by the host after
   * the event, like the event fields. */
  /* The whole wire message, common header first, of the last event that came from a complete
   * device message: EVENT_LOGIN_OK to EVENT_CTRL, EVENT_LOGIN_BUSY and EVENT_LOGIN_DENIED (a
   * dropped message sets nothing). It points into the receive buffer, with data inside it; same
   * lifetime as data. Null and 0 until the first such event. */
  const unsigned char* lastMessage;
  int32_t lastMessageLength;
  /* Why the last connection or attempt ended; see NetSessionDiagnostics. */
  NetSessionDiagnostics diagnostics;

  /* ---- Library working state, appended after every earlier field: the answer to the host
   * name's lookup, handed in by a session group that looked the name up on a thread of its
   * own, and taken by the next connection attempt alone. The host leaves it alone. */
  int32_t lookupAnswerKind; /* 0: none, the attempt looks the name up itself */
  uint32_t lookupAddress;   /* IPv4 address, network byte order, when the lookup found one */
  int32_t lookupError;      /* Winsock error number, when the lookup failed */
};

/* Fills version[0..3] with 2, 0, 0, 7 (the library's version) and returns version. */
NETSESSION_API int32_t* NETSESSION_GetVersion(int32_t* version);

/*
 * Creates a session for the device at host (a name or dotted IPv4 address, at most 63
 * characters) and port (its low 16 bits). auxName (at most 31 characters, or null) is sent
 * with the login when not empty. userName and password have at most 15 characters; both may
 * be empty. flags bit i (0..5) asks for service i; NETSESSION_SERVICE_TALK asks for
 * talk-back audio. Returns null when a text is null (auxName aside) or too long, or memory
 * is short; nothing else reports the reason.
 *
 * No name lookup and no network traffic happen until the first Process. The password is not
 * kept: the session keeps only a scrambled credential block made from it, which every login
 * sends; the caller may wipe its copy on return. May run on any thread.
 */
NETSESSION_API NetSession* NETSESSION_Init(const char* host, int32_t port, const char* auxName,
                                           const char* userName, const char* password,
                                           int32_t flags);

/* As NETSESSION_Init, also giving the stream mode to ask for at login: its low byte is kept,
 * and a value outside 1 to 4 is sent as 1. NETSESSION_Init asks for 1. */
NETSESSION_API NetSession* NETSESSION_InitEx(const char* host, int32_t port, int32_t streamMode,
                                             const char* auxName, const char* userName,
                                             const char* password, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* NETSESSION_H */
