// create_tables() and ping(): set-up calls that keep the interpreter lock
// while they wait on the database.
#include <string_view>

#include <fmt/format.h>

#include "types/support/python_class_support.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "schema_builder/setup.hpp"
#include "types/tavrin_client.hpp"
#include "types/support/python_exception.hpp"
#include "types/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

// get_db() hands out the shared pool; a context without one connects itself.
std::shared_ptr<db::Pool> client_pool(const PyTavrin& client) {
  client.ensure_usable();
  try {
    return client.ctx->get_db();
  } catch (const db::DbError& error) {
    types::raise_python_error(PyExc_ConnectionError, fmt::format("Database connection failed: {}", error.what()));
  }
}

// A close() on another thread may come between the check and the checkout.
void raise_if_closed(const db::DbError& error) {
  if (error.kind() == db::ErrorKind::PoolClosed) raise_client_closed();
}

// "app" for "app_jobs"; "tavrin" when the name has no such suffix.
std::string_view table_prefix(std::string_view jobs_table) {
  constexpr std::string_view suffix = "_jobs";
  if (jobs_table.ends_with(suffix)) return jobs_table.substr(0, jobs_table.size() - suffix.size());
  return "tavrin";
}

std::string debug_form(const db::DbError& error) { return TavrinError::database(error).debug_string(); }

PyObject* create_tables(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const PyTavrin& client = client_of(self);
    const std::shared_ptr<db::Pool> pool = client_pool(client);
    try {
      db::PooledConnection conn = pool->acquire();
      schema_builder::setup_database(*conn, client.ctx->table_config);
    } catch (const db::DbError& error) {
      raise_if_closed(error);
      TAVRIN_LOG_ERROR("tavrin::types", "Failed to create tables: {}", debug_form(error));
      Py_RETURN_FALSE;
    }
    TAVRIN_LOG_INFO("tavrin::types", "Database tables created successfully with prefix: {}",
                    table_prefix(client.ctx->table_config.jobs));
    Py_RETURN_TRUE;
  });
}

PyObject* ping(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const std::shared_ptr<db::Pool> pool = client_pool(client_of(self));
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
