/* The session record as the C compiler lays it out, reported to the C++ layout test. */
#ifndef NETSESSION_TESTS_LAYOUT_C_H
#define NETSESSION_TESTS_LAYOUT_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Offsets of the host-visible fields and then the seven operations, in declaration order. */
size_t LayoutCFieldCount(void);
size_t LayoutCFieldOffset(size_t index);

size_t LayoutCSessionSize(void);
size_t LayoutCSendQueueSize(void);
size_t LayoutCSendBufferSize(void);

#ifdef __cplusplus
}
#endif

#endif /* NETSESSION_TESTS_LAYOUT_C_H */
