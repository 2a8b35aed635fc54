/* Compiled as C99: the public header must serve a host written in C, which reads the
 * record's fields directly, so its view of the layout has to match the library's. */
#include "layout_c.h"

#include "netsession.h"
/* The session group's header, for hosts in C too: it must compile here as strict C99. */
#include "netsession_group.h"
/* And the text helpers, inline C a host in C compiles. */
#include "netsession_text.h"

static const size_t kFieldOffsets[] = {
    offsetof(NetSession, state),       offsetof(NetSession, lastGroupFrames),
    offsetof(NetSession, videoValueA), offsetof(NetSession, videoGroupId),
    offsetof(NetSession, videoValueC), offsetof(NetSession, videoFrameByte),
    offsetof(NetSession, dataLength),  offsetof(NetSession, data),
    offsetof(NetSession, extraData),   offsetof(NetSession, serviceFlags),
    offsetof(NetSession, deviceInfo),  offsetof(NetSession, Close),
    offsetof(NetSession, Release),     offsetof(NetSession, SendAudio),
    offsetof(NetSession, SendAudioEx), offsetof(NetSession, SendCtrl),
    offsetof(NetSession, Process),     offsetof(NetSession, Wait),
};

size_t LayoutCFieldCount(void) {
  return sizeof kFieldOffsets / sizeof kFieldOffsets[0];
}

size_t LayoutCFieldOffset(size_t index) {
  return kFieldOffsets[index];
}

size_t LayoutCSessionSize(void) {
  return sizeof(NetSession);
}

size_t LayoutCSendQueueSize(void) {
  return sizeof(SendQueue);
}

size_t LayoutCSendBufferSize(void) {
  return sizeof(SendBuffer);
}
