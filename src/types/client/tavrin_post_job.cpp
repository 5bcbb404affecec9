// post_job(): a coroutine object named "post_job" with one step. Its first
// resumption starts the client's post_job task (see client/post_job.hpp) and
// completes with None; a coroutine that is never awaited starts nothing.
// Written against the CPython API: the object needs its own __name__ and
// __qualname__ and the send/throw/close protocol of a coroutine.
#include "client/post_job.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/tavrin_client.hpp"

namespace tavrin::types {
namespace {

struct PostJobCoroutine {
  PyObject_HEAD
  PyObject* client;  // the Tavrin object, held until the step has run
  bool finished;
};

PostJobCoroutine& coroutine(PyObject* self) { return *reinterpret_cast<PostJobCoroutine*>(self); }

// The single step: start the task, then finish with None (StopIteration).
PyObject* run_step(PyObject* self) {
  PostJobCoroutine& state = coroutine(self);
  if (state.finished) {
    PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
    return nullptr;
  }
  state.finished = true;
  PyObject* client = state.client;
  state.client = nullptr;
  PyObject* result = guarded([&]() -> PyObject* {
    const client::ClientParts parts = client_of(client).parts();
    client::spawn_post_job_task(*parts.runtime, parts.ctx->shutdown_token, std::make_shared<runtime::SteadyClock>());
    PyErr_SetNone(PyExc_StopIteration);
    return nullptr;
  });
  Py_DECREF(client);
  return result;
}

PyObject* send(PyObject* self, PyObject* value) {
  if (value != Py_None && !coroutine(self).finished) {
    PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
    return nullptr;
  }
  return run_step(self);
}

// The step never ran past a yield, so a thrown exception ends the coroutine
// and comes straight back.
PyObject* throw_in(PyObject* self, PyObject* args) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  if (!PyArg_UnpackTuple(args, "throw", 1, 3, &type, &value, &traceback)) return nullptr;
  coroutine(self).finished = true;
  Py_CLEAR(coroutine(self).client);
  if (PyExceptionInstance_Check(type)) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type)), type);
  } else if (PyExceptionClass_Check(type)) {
    PyErr_SetObject(type, value ? value : Py_None);
  } else {
    PyErr_SetString(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not "
                                     "the given object");
  }
  return nullptr;
}

PyObject* close(PyObject* self, PyObject*) {
  coroutine(self).finished = true;
  Py_CLEAR(coroutine(self).client);
  Py_RETURN_NONE;
}

PyObject* await(PyObject* self) { return Py_NewRef(self); }

PyObject* next(PyObject* self) { return run_step(self); }

PyObject* name(PyObject*, void*) { return PyUnicode_FromString("post_job"); }

PyObject* qualname(PyObject*, void*) { return PyUnicode_FromString("Tavrin.post_job"); }

int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(coroutine(self).client);
  return 0;
}

int clear(PyObject* self) {
  Py_CLEAR(coroutine(self).client);
  return 0;
}

void dealloc(PyObject* self) {
  PyTypeObject* cls = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(coroutine(self).client);
  cls->tp_free(self);
  Py_DECREF(cls);
}

PyMethodDef kCoroutineMethods[] = {
    {"send", send, METH_O, nullptr},
    {"throw", throw_in, METH_VARARGS, nullptr},
    {"close", close, METH_NOARGS, nullptr},
    {},
};

PyGetSetDef kCoroutineProperties[] = {
    {"__name__", name, nullptr, nullptr, nullptr},
    {"__qualname__", qualname, nullptr, nullptr, nullptr},
    {},
};

PyObject* make_coroutine_class() {
  PyType_Slot slots[] = {
      {Py_am_await, reinterpret_cast<void*>(await)},
      {Py_tp_iter, reinterpret_cast<void*>(await)},
      {Py_tp_iternext, reinterpret_cast<void*>(next)},
      {Py_tp_methods, kCoroutineMethods},
      {Py_tp_getset, kCoroutineProperties},
      {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(clear)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {0, nullptr},
  };
  PyType_Spec coroutine_type{"tavrin.Coroutine", static_cast<int>(sizeof(PostJobCoroutine)), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return PyType_FromSpec(&coroutine_type);
}

LazyClass coroutine_class(make_coroutine_class);

PyObject* post_job(PyObject* self, PyObject*) {
  return guarded([&] {
    PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(coroutine_class.get().ptr());
    PyObject* made = PyType_GenericAlloc(cls, 0);
    if (!made) throw pybind11::error_already_set();
    coroutine(made).client = Py_NewRef(self);
    coroutine(made).finished = false;
    return made;
  });
}

const PyMethodDef kPostJobMethods[] = {
    {"post_job", post_job, METH_NOARGS, "post_job($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> post_job_methods() { return kPostJobMethods; }

}  // namespace tavrin::types
