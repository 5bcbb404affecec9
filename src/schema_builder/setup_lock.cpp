/*
 * Implements SetupLock as a scope guard on a session lock whose key comes from a stable hash of
 * the jobs table name. Set-ups of the same table set from different processes therefore queue
 * behind one another. The constructor blocks until the lock is granted: PostgreSQL waits without
 * limit and MySQL up to 300 seconds. The destructor releases the lock on the same connection.
 * SQLite takes no lock.
 */
#include "schema_builder/setup_lock.hpp"

#include <cstdint>
#include <variant>

#include <fmt/format.h>

#include "db/error.hpp"
#include "utils/stable_hash.hpp"

namespace tavrin::schema_builder {
namespace {

// Long enough for any set-up that is merely slow.
constexpr std::int64_t kMysqlWaitSeconds = 300;

std::uint64_t lock_hash(const query_builder::TableConfig& tables) {
  return utils::stable_hash("tavrin schema set-up " + tables.jobs);
}

db::Value lock_key(db::Backend backend, const query_builder::TableConfig& tables) {
  switch (backend) {
    // The 64-bit hash is reinterpreted as the signed bigint that pg_advisory_lock takes. Hashes at
    // or above 2^63 become negative but keep their bits.
    case db::Backend::Postgres: return static_cast<std::int64_t>(lock_hash(tables));
    // MySQL lock names are limited to 64 characters.
    case db::Backend::MySql: return fmt::format("tavrin_schema_{:016x}", lock_hash(tables));
    case db::Backend::Sqlite: break;
  }
  // SQLite gets a Null key, which is never sent.
  return db::Null{};
}

}  // namespace

SetupLock::SetupLock(db::Connection& conn, const query_builder::TableConfig& tables)
    : conn_(conn), key_(lock_key(conn.backend(), tables)) {
  switch (conn_.backend()) {
    case db::Backend::Postgres:
      conn_.query("SELECT pg_advisory_lock($1)", {key_});
      break;
    case db::Backend::MySql: {
      // GET_LOCK returns 1 when the lock is granted, 0 on timeout and NULL on error. No row, a
      // non-integer value or anything but 1 all count as failure.
      const std::optional<db::Row> row = conn_.query_one("SELECT GET_LOCK(?, ?)", {key_, kMysqlWaitSeconds});
      const auto* granted = row ? std::get_if<std::int64_t>(&row->at(0)) : nullptr;
      if (!granted || *granted != 1) {
        // A throw here ends construction, so the destructor never runs and no release is
        // attempted.
        throw db::DbError(db::ErrorKind::LockTimeout,
                          fmt::format("Another schema set-up held its lock for more than {} seconds",
                                      kMysqlWaitSeconds));
      }
      break;
    }
    case db::Backend::Sqlite: break;
  }
}

// Nothing may escape: a destructor is noexcept by default, and an exception leaving it would call
// std::terminate.
SetupLock::~SetupLock() {
  // A failed release means a lost session, and the server drops the lock with it.
  try {
    switch (conn_.backend()) {
      case db::Backend::Postgres: conn_.query("SELECT pg_advisory_unlock($1)", {key_}); break;
      case db::Backend::MySql: conn_.query("SELECT RELEASE_LOCK(?)", {key_}); break;
      case db::Backend::Sqlite: break;
    }
  } catch (const db::DbError&) {
  }
}

}  // namespace tavrin::schema_builder
