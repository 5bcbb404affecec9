/*
 * Builds the tavrin.ActiveJob heap type from a slot spec. tp_new placement-constructs a
 * core::JobRecord inside each object and tp_dealloc destroys it, so every instance, including
 * those of subclasses, carries a record whatever its __init__ does. Properties come from
 * active_job_properties, and two class methods register rescue strategies and enqueue through
 * perform_later_from_job_class. The type is made once by active_job_type, which new_active_job,
 * job_record_of and active_job_class share, so all of them see one class object.
 */
#include "types/job/active_job.hpp"

#include <chrono>
#include <new>
#include <string>

#include <fmt/format.h>

#include "types/job/policy_classes.hpp"
#include "types/support/arguments.hpp"
#include "types/support/python_class_support.hpp"
#include "types/job/active_job_object.hpp"
#include "types/job/enqueue_single.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// tp_alloc hands back raw memory, so the record must be placement-constructed. A failed allocation
// leaves Python's error set and rethrows it as error_already_set.
PyObject* new_object(PyTypeObject* cls, core::JobRecord record) {
  PyObject* self = cls->tp_alloc(cls, 0);
  if (!self) throw py::error_already_set();
  new (&record_of(self)) core::JobRecord(std::move(record));
  return self;
}

// ActiveJob() takes nothing; a subclass with an __init__ of its own gets its
// arguments there.
PyObject* active_job_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const bool has_arguments = PyTuple_GET_SIZE(args) > 0 || (kwargs && PyDict_GET_SIZE(kwargs) > 0);
    // Arguments are refused only when the class still uses object's __init__. A subclass defining
    // __init__(self, x) receives them there, while tp_new ignores them; so ActiveJob(1) fails but
    // that subclass works.
    if (has_arguments && cls->tp_init == PyBaseObject_Type.tp_init) {
      types::raise_python_error(PyExc_TypeError, fmt::format("{}() takes no arguments", cls->tp_name));
    }
    // Every new object starts in queue "default" with arguments "[]", due at the current time.
    return new_object(cls, default_job_record(db::now_utc()));
  });
}

void active_job_dealloc(PyObject* self) {
  // The type is read first because self is unusable after tp_free.
  PyTypeObject* cls = Py_TYPE(self);
  // The record's destructor must run explicitly, since tp_free only releases memory.
  record_of(self).~JobRecord();
  cls->tp_free(self);
  // Each heap-type instance holds a reference to its type, released last.
  Py_DECREF(cls);
}

// "2024-05-01 12:00:00", then ".250" or ".000123" when there is a fraction.
std::string repr_datetime(db::Timestamp time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> clock{time - day};
  const auto micros = clock.subseconds().count();
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Millisecond-exact fractions print three digits and others print six. For example, 1500 µs
  // gives 1500 % 1000 = 500, so ".001500"; 250000 µs gives ".250"; zero adds nothing.
  if (micros % 1000 == 0) {
    if (micros != 0) text += fmt::format(".{:03}", micros / 1000);
  } else {
    text += fmt::format(".{:06}", micros);
  }
  return text;
}

PyObject* active_job_repr(PyObject* self) {
  return types::guarded([&] {
    const core::JobRecord& job = record_of(self);
    // An id is shown as Some(n), and a missing id as None.
    const std::string id = job.id ? fmt::format("Some({})", *job.id) : "None";
    const std::string text = fmt::format(
        "ActiveJob(id={}, queue_name={}, class_name={}, arguments={}, priority={}, active_job_id={}, scheduled_at={})",
        id, job.queue_name, job.class_name, job.arguments, job.priority, job.active_job_id,
        repr_datetime(job.scheduled_at));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

PyObject* register_rescue_strategy(PyObject* cls, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [strategy] = match_arguments<1>(args, kwargs, "register_rescue_strategy", {"strategy"}, 1);
    // The strategy is converted to the native type and back, so an unconvertible value raises
    // before anything is appended.
    const py::object copy = types::to_python(types::from_python<context::RescueStrategy>(strategy));
    // Attribute lookup on cls finds the nearest list in the MRO, so a subclass without its own
    // list appends to ActiveJob's shared one.
    py::reinterpret_borrow<py::object>(cls).attr("rescue_strategies").attr("append")(copy);
    Py_RETURN_NONE;
  });
}

PyObject* perform_later(PyObject* cls, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] { return perform_later_from_job_class(cls, args, kwargs).release().ptr(); });
}

PyMethodDef active_job_methods[] = {
    {"register_rescue_strategy", types::with_keywords(register_rescue_strategy),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS, "register_rescue_strategy($cls, strategy)\n--\n\n"},
    {"perform_later", types::with_keywords(perform_later), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "perform_later($cls, *args, **kwargs)\n--\n\n"
     "Enqueue the job. The client is the first argument when that is a Tavrin\n"
     "object, else the one the class was registered with."},
    {},
};

PyObject* make_active_job_class() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("ActiveJob()\n--\n\n")},
      {Py_tp_new, reinterpret_cast<void*>(active_job_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(active_job_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(active_job_repr)},
      {Py_tp_getset, active_job_properties},
      {Py_tp_methods, active_job_methods},
      {0, nullptr},
  };
  // The basic size covers the whole ActiveJobObject so the record fits, and BASETYPE lets Python
  // code subclass the type.
  PyType_Spec type_spec{"tavrin.ActiveJob", static_cast<int>(sizeof(ActiveJobObject)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
  py::object cls = py::reinterpret_steal<py::object>(PyType_FromSpec(&type_spec));
  // A failed PyType_FromSpec leaves the Python error set for the caller.
  if (!cls) return nullptr;
  // One list for the class and every subclass that defines none of its own.
  if (PyObject_SetAttrString(cls.ptr(), "rescue_strategies", py::list().ptr()) < 0) return nullptr;
  return cls.release().ptr();
}

// constinit gives a constant-initialized holder; the class itself is built on the first get call.
constinit types::LazyClass active_job_type{make_active_job_class};

PyTypeObject* active_job_type_object() { return reinterpret_cast<PyTypeObject*>(active_job_type.get().ptr()); }

}  // namespace

void register_active_job_class(py::module_& m) { m.add_object("ActiveJob", active_job_class()); }

py::handle active_job_class() { return active_job_type.get(); }

py::object new_active_job(core::JobRecord record) {
  return py::reinterpret_steal<py::object>(new_object(active_job_type_object(), std::move(record)));
}

core::JobRecord& job_record_of(py::handle obj) {
  // PyObject_TypeCheck also accepts subclass instances.
  if (!PyObject_TypeCheck(obj.ptr(), active_job_type_object())) {
    types::raise_python_error(PyExc_TypeError,
                              "'" + types::type_qualname(obj) + "' object cannot be converted to 'ActiveJob'");
  }
  return record_of(obj.ptr());
}

// Fields not set here keep JobRecord's own defaults.
core::JobRecord default_job_record(db::Timestamp now) {
  core::JobRecord record;
  record.queue_name = "default";
  record.arguments = "[]";
  record.scheduled_at = now;
  return record;
}

}  // namespace tavrin::types
