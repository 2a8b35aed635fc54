// The Python object that owns a session record and lends out views of its receive buffer.
//
// Every memoryview of a payload is made from this object, so the buffer protocol counts the
// views that still read the record: the session refuses to process while one is held beyond
// the views it hands out itself (which it releases), and the record is released only when the
// session and the last view are gone.
#pragma once

#include <Python.h>
#include <netsession.h>

namespace netsession::python {

struct RecordBuffer {
  PyObject_HEAD NetSession* session;  // owned; released with the object
  const unsigned char* lend;          // what the next memoryview shows
  Py_ssize_t lendLength;
  Py_ssize_t exports;  // buffers lent out and not yet given back
};

// Registers the type (once, at import) and makes an object owning `session`.
bool ReadyRecordBufferType();
PyObject* NewRecordBuffer(NetSession* session);

// A read-only memoryview of [data, data + length) in the record.
PyObject* LendView(RecordBuffer* record, const unsigned char* data, Py_ssize_t length);

}  // namespace netsession::python
