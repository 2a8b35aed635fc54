/*
 * netsession session group: many sessions driven by one thread.
 *
 * A group waits on the sockets of all its sessions at once (epoll on Linux, poll elsewhere)
 * and keeps every session's timers (keep-alive, connect and login time-outs, the pause after
 * a refused login) in a timer structure, so its cost follows the traffic and the timers that
 * fall due, not the number of sessions:
 *
 *   NetSessionGroup *group = NETSESSION_GroupCreate();
 *   NETSESSION_GroupAdd(group, session, userPointer);      once per session
 *   for (;;) NETSESSION_GroupRun(group, 1000, OnEvent, context);
 *
 * Run calls each session's Process only when it has work: its socket is ready, one of its
 * timers is due, or its state needs no socket event (starting a connection, sending the
 * login, closing after a refused login). A connection in progress is looked at only once its
 * socket is writable or its deadline has passed, so no Process call of a group waits for a
 * connect. Each session gets a bounded number of Process calls per turn, taken in turn, so
 * one busy device cannot starve the others.
 *
 * Host names are looked up on the group's own lookup threads (a few, started with the first
 * name), never on the thread that runs the group: a session waits in STATE_CONNECT for the
 * answer and then connects to that address. Answers are kept for 60 s. A lookup that fails,
 * or brings no answer within 5 s, is the attempt's EVENT_CONNECT_FAILED, with the step
 * NETSESSION_STEP_NAME_LOOKUP and the reason (11001 no such host, 11002 no answer in time,
 * 10060 timed out) in the session's diagnostics, and is paced like any failure. Dotted
 * addresses are never looked up.
 *
 * Events reach the host through its callback, once per event, right after the Process call
 * that returned it; the session's event fields and data are valid during the call, as after
 * Process. Inside the callback the host may call the session's SendCtrl, SendAudio and
 * SendAudioEx, Add, Remove, Hold and Resume sessions (the current one included), and Release a
 * session it has just removed. A packet that the socket does not take at once leaves as soon as the
 * socket can take it when the session queued it in its own callback; one queued elsewhere
 * leaves at the session's next turn (its next incoming data or keep-alive, within about 4 s).
 *
 * A host that finishes with an event after its callback returns holds the session meanwhile
 * (GroupHold, GroupResume below): the next Process call may overwrite the data.
 *
 * Ownership: sessions stay the host's. Add does not take them over, Remove and Destroy leave
 * them usable (in whatever state they are), and the group never closes or releases one.
 * A session belongs to at most one group, and while it is in a group only that group calls
 * its Process.
 *
 * Threads: a group is used by one thread at a time; Run, Add, Remove and the rest are not
 * safe to call on the same group from two threads at once. Different groups share nothing.
 * Other threads may call the send operations of a session in a group, as for any session.
 *
 * Every function returns -1 (or null, or nothing for Destroy) for bad arguments and never
 * crashes on them: a null group, a null session or callback, a session already in the group
 * or not in it, a negative delay.
 */
#ifndef NETSESSION_GROUP_H
#define NETSESSION_GROUP_H

#include <stdint.h>

#include "netsession.h"

#if defined(_WIN32) && !defined(NETSESSION_GROUP_STATIC)
#if defined(NETSESSION_GROUP_BUILDING)
#define NETSESSION_GROUP_API __declspec(dllexport)
#else
#define NETSESSION_GROUP_API __declspec(dllimport)
#endif
#elif defined(_WIN32)
#define NETSESSION_GROUP_API
#else
#define NETSESSION_GROUP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NetSessionGroup NetSessionGroup;

/* Called once per event: the session that reported it, the user pointer given to Add, and
 * the event code Process returned (never EVENT_NONE). */
typedef void (*NetSessionGroupEventFn)(void* context, NetSession* session, void* user,
                                       uint32_t event);

/* A new, empty group, or null when the system refuses the resources (memory, the epoll
 * descriptor). Reconnection pacing starts at NETSESSION_GROUP_RECONNECT_MIN_MS and
 * NETSESSION_GROUP_RECONNECT_MAX_MS. */
NETSESSION_GROUP_API NetSessionGroup* NETSESSION_GroupCreate(void);

/* Frees the group. Its sessions stay the host's and stay usable: nothing is closed, sent or
 * released. Called inside a callback of the same group, the group is freed when that Run
 * returns. Null is ignored. */
NETSESSION_GROUP_API void NETSESSION_GroupDestroy(NetSessionGroup* group);

/* Adds a session, in whatever state it is, with a pointer handed back to the callback. The
 * next Run looks at it. 0, or -1 (null group or session, already in the group, memory). */
NETSESSION_GROUP_API int32_t NETSESSION_GroupAdd(NetSessionGroup* group, NetSession* session,
                                                 void* user);

/* Takes a session out of the group; the group never touches it again. Safe inside a callback,
 * for the session of the call too, which the host may then Release at once. 0, or -1 (null
 * group, a session not in the group). */
NETSESSION_GROUP_API int32_t NETSESSION_GroupRemove(NetSessionGroup* group, NetSession* session);

/* Holds a session in the group while the host still uses its last event, for hosts that hand
 * events on (to a queue, a coroutine, another part of the program) and finish with them
 * later: until Resume, Run makes no Process call for it, so its event fields, data and
 * extraData stay as they are. The session stays in the group; whatever comes for it meanwhile
 * (a ready socket, a due timer, a host name's answer) waits, and is taken at once after
 * Resume. Holding and resuming cost no system call when nothing comes for the session in
 * between (a session that something came for leaves the poller until Resume). Hold briefly:
 * a held session sends no keep-alive and notices no time-out, and a device may drop a quiet
 * connection. Safe inside a callback, for the session of the call too: that Run makes no
 * further Process call for it. A held session may be removed, and its group destroyed, as
 * any other. Holding a held session does nothing. 0, or -1 (null group or session, a session
 * not in the group). */
NETSESSION_GROUP_API int32_t NETSESSION_GroupHold(NetSessionGroup* group, NetSession* session);

/* Ends a Hold: the next Run looks at the session again, at once when anything came for it
 * while it was held. Resuming a session not held does nothing. 0, or -1 (null group or
 * session, a session not in the group, memory). */
NETSESSION_GROUP_API int32_t NETSESSION_GroupResume(NetSessionGroup* group, NetSession* session);

/* Waits up to timeoutMs (a negative value: without limit) for work, does all that is due,
 * calling fn once per event right after the Process that returned it, and returns the number
 * of events: 0 when the wait ended without any (its time-out, or work that reported
 * nothing), -1 on failure (null group or fn, a Run inside a callback of the same group, a
 * failed wait). Returns as soon as one turn of work is done, not only at the time-out. */
NETSESSION_GROUP_API int32_t NETSESSION_GroupRun(NetSessionGroup* group, int32_t timeoutMs,
                                                 NetSessionGroupEventFn fn, void* context);

/* For hosts with an event loop of their own (libuv, asio, epoll): a descriptor that becomes
 * readable whenever a socket of the group is ready or a host name's answer has come (the
 * group's epoll descriptor on Linux; -1 where the platform has none, or for a null group).
 * Watch it for readability, and call Run with a time-out of 0 when it is readable or when
 * GroupTimeout's time has passed. */
NETSESSION_GROUP_API int32_t NETSESSION_GroupDescriptor(const NetSessionGroup* group);

/* Milliseconds until Run must be called at the latest: 0 when work is due now, -1 when
 * no time-out stands (no session, or only held ones that something came for) or for a
 * null group. Changes after every Run, Add and
 * Remove: read it again before each wait. */
NETSESSION_GROUP_API int32_t NETSESSION_GroupTimeout(const NetSessionGroup* group);

/* Host-side reconnection pacing. After a session reports EVENT_CONNECT_FAILED, EVENT_TIMEOUT
 * or EVENT_DISCONNECTED, the group leaves it alone (in STATE_CONNECT) for a delay that starts
 * at minMs and doubles with each failure in a row up to maxMs, plus up to half of it again
 * at random (never beyond maxMs), so that many sessions of one failed device spread out. A
 * login resets it. The library's own pause after a refused login stays as it is. 0,0 (any
 * minMs of 0) turns pacing off: a failed session connects again at once. Applies from each
 * session's next failure. 0, or -1 (null group, a negative value, minMs above maxMs). */
NETSESSION_GROUP_API int32_t NETSESSION_GroupSetReconnectDelay(NetSessionGroup* group,
                                                               int32_t minMs, int32_t maxMs);

/* The pacing a new group starts with. */
#define NETSESSION_GROUP_RECONNECT_MIN_MS 500
#define NETSESSION_GROUP_RECONNECT_MAX_MS 30000

#ifdef __cplusplus
}
#endif

#endif /* NETSESSION_GROUP_H */
