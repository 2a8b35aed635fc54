/*
 * Wraps a C session record in a Python object and lends parts of the record through the buffer
 * protocol. LendView sets the range to show and makes a memoryview, which calls back into
 * GetBuffer for that range and is counted there. Each view holds a reference to the object, so
 * Dealloc, which releases the session, runs only after the last one. ReadyRecordBufferType must
 * have succeeded first.
 */
#include "record_buffer.h"

namespace netsession::python {
namespace {

PyTypeObject* recordBufferType = nullptr;

int GetBuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* record = reinterpret_cast<RecordBuffer*>(self);
  if (record->session == nullptr) {
    PyErr_SetString(PyExc_ValueError, "netsession: the session is released");
    return -1;
  }
  void* data = const_cast<unsigned char*>(record->lend);
  // The 1 means read-only, so a request for a writable buffer fails. The export is counted only
  // after success, since a failed request gets no matching release.
  if (PyBuffer_FillInfo(view, self, data, record->lendLength, 1, flags) != 0) return -1;
  ++record->exports;
  return 0;
}

void ReleaseBuffer(PyObject* self, Py_buffer*) {
  --reinterpret_cast<RecordBuffer*>(self)->exports;
}

void Dealloc(PyObject* self) {
  auto* record = reinterpret_cast<RecordBuffer*>(self);
  if (record->session != nullptr) record->session->Release(record->session);
  record->session = nullptr;
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

}  // namespace

bool ReadyRecordBufferType() {
  static PyType_Slot slots[] = {
      {Py_bf_getbuffer, reinterpret_cast<void*>(GetBuffer)},
      {Py_bf_releasebuffer, reinterpret_cast<void*>(ReleaseBuffer)},
      {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
      {Py_tp_doc, const_cast<char*>("A session record lending views of its receive buffer.")},
      {0, nullptr}};
  static PyType_Spec typeDescription = {"netsession._native.RecordBuffer", sizeof(RecordBuffer), 0,
                                        Py_TPFLAGS_DEFAULT, slots};
  recordBufferType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&typeDescription));
  return recordBufferType != nullptr;
}

// Owns session from the call on, even on failure: callers must not release it after a null result.
PyObject* NewRecordBuffer(NetSession* session) {
  auto* record = PyObject_New(RecordBuffer, recordBufferType);
  if (record == nullptr) {
    session->Release(session);
    return nullptr;
  }
  record->session = session;
  record->lend = nullptr;
  record->lendLength = 0;
  record->exports = 0;
  return reinterpret_cast<PyObject*>(record);
}

PyObject* LendView(RecordBuffer* record, const unsigned char* data, Py_ssize_t length) {
  // GetBuffer reads these two fields at once; earlier views keep the pointer they were given.
  record->lend = data;
  record->lendLength = length;
  return PyMemoryView_FromObject(reinterpret_cast<PyObject*>(record));
}

}  // namespace netsession::python
