/*
 * Builds every semaphore statement on one pattern: each update is keyed on the semaphore's key and
 * also moves expires_at and updated_at through touched. take_slot and return_slot add a guard to
 * the WHERE clause, so a semaphore that is empty or full matches no row, and the affected-row
 * count becomes the boolean answer. find_value_for_update and take_slots work as a pair: the first
 * locks and reads the row, and the second subtracts with no guard, relying on the caller's check
 * made under that lock.
 */
#include "query_builder/semaphores.hpp"

#include <string>
#include <utility>

#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::semaphores {
namespace {

// Sets the key's expiry and updated_at, on the key's row only.
Update touched(Update update, std::string_view key, db::Timestamp expires_at, db::Timestamp now) {
  return update.set("expires_at", expires_at).set("updated_at", now).and_where(eq(col("key"), std::string(key)));
}

// value = value `step`, when `guard` holds.
bool step_value(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                std::string_view step, Fragment guard, db::Timestamp expires_at, db::Timestamp now) {
  // The step is appended as text after the column, so " - 1" renders as value - 1. Both callers
  // pass fixed literals.
  auto update = Update::table_(tables.semaphores).set_expr("value", Fragment(col("value")).sql(step));
  // The result is > 0 only when the row matched. A failed guard, or a key with no row, leaves the
  // count at zero.
  return execute_update(conn, touched(std::move(update), key, expires_at, now).and_where(std::move(guard))) > 0;
}

}  // namespace

bool take_slot(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
               db::Timestamp expires_at, db::Timestamp now) {
  // For example, a value of 2 becomes 1 and returns true, while a value of 0 matches no row and
  // returns false.
  return step_value(conn, tables, key, " - 1", gt(col("value"), std::int64_t{0}), expires_at, now);
}

bool return_slot(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key, std::int32_t limit,
                 db::Timestamp expires_at, db::Timestamp now) {
  // With limit 3, a value of 3 is left alone and the call returns false, so repeated returns
  // cannot raise free slots past the limit.
  return step_value(conn, tables, key, " + 1", lt(col("value"), std::int64_t{limit}), expires_at, now);
}

bool insert_if_absent(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                      std::int64_t value, db::Timestamp expires_at, db::Timestamp now) {
  auto insert = Insert::into(tables.semaphores, {"key", "value", "expires_at", "created_at", "updated_at"})
                    .row({std::string(key), value, expires_at, now, now});
  // The conflict is judged on the key column alone. A non-zero result means the row was inserted.
  return query_builder::insert_if_absent(conn, std::move(insert), "key") != 0;
}

bool refresh_expiry(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                    db::Timestamp expires_at, db::Timestamp now) {
  return execute_update(conn, touched(Update::table_(tables.semaphores), key, expires_at, now)) > 0;
}

std::optional<std::int64_t> find_value_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                                  std::string_view key) {
  const auto select = Select::from(tables.semaphores)
                          .column(col("value"))
                          .and_where(eq(col("key"), std::string(key)))
                          .locked(Lock::ForUpdate);
  const Rendered r = build_select_sql(conn.backend(), select);
  const auto row = conn.query_one(r.sql, r.params);
  if (!row) return std::nullopt;
  return row->get_i64("value");
}

void take_slots(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                std::int64_t count, db::Timestamp expires_at, db::Timestamp now) {
  // Unlike take_slot, this update has no guard in its WHERE clause, so the outcome rests entirely
  // on the caller's locked check.
  auto update = Update::table_(tables.semaphores).set_expr("value", Fragment(col("value")).sql(" - ").bind(count));
  // The affected-row count is discarded, so a key with no row passes without an error.
  execute_update(conn, touched(std::move(update), key, expires_at, now));
}

}  // namespace tavrin::query_builder::semaphores
