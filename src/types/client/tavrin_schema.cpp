// create_tables() and ping(): set-up calls that keep the interpreter lock
// while they wait on the database.
#include <string_view>

#include <fmt/format.h>

#include "types/support/python_class_support.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "schema_builder/setup.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/python_exception.hpp"
#include "types/client/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

// A close() on another thread may come between the check and the checkout.
void raise_if_closed(const db::DbError& error) {
  if (error.kind() == db::ErrorKind::PoolClosed) client::throw_client_closed();
}

// "app" for "app_jobs"; "tavrin" when the name has no such suffix.
std::string_view table_prefix(std::string_view jobs_table) {
  constexpr std::string_view suffix = "_jobs";
  if (jobs_table.ends_with(suffix)) return jobs_table.substr(0, jobs_table.size() - suffix.size());
  return "tavrin";
}

std::string debug_form(const db::DbError& error) { return TavrinError::database(error).debug_string(); }

PyObject* create_tables(PyObject* self, PyObject*) {
  return client_guarded([&] {
    const std::shared_ptr<const context::AppContext> ctx = client_of(self).context();
    const std::shared_ptr<db::Pool> pool = client_of(self).pool();
    try {
      db::PooledConnection conn = pool->acquire();
      schema_builder::setup_database(*conn, ctx->table_config);
    } catch (const db::DbError& error) {
      raise_if_closed(error);
      TAVRIN_LOG_ERROR("tavrin::types", "Failed to create tables: {}", debug_form(error));
      Py_RETURN_FALSE;
    }
    TAVRIN_LOG_INFO("tavrin::types", "Database tables created successfully with prefix: {}",
                    table_prefix(ctx->table_config.jobs));
    Py_RETURN_TRUE;
  });
}

PyObject* ping(PyObject* self, PyObject*) {
  return client_guarded([&] {
    const std::shared_ptr<db::Pool> pool = client_of(self).pool();
    try {
      pool->acquire()->ping();
    } catch (const db::DbError& error) {
      raise_if_closed(error);
      TAVRIN_LOG_ERROR("tavrin::types", "Ping failed: {}", debug_form(error));
      Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
  });
}

const PyMethodDef kMethods[] = {
    {"create_tables", create_tables, METH_NOARGS, "create_tables($self)\n--\n\n"},
    {"ping", ping, METH_NOARGS, "ping($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> schema_methods() { return kMethods; }

}  // namespace tavrin::types
