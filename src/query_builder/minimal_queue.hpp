// The smallest job queue SQL can hold: one table of payloads, one INSERT to
// enqueue and one statement that takes a row and finishes it by deleting it.
// The drain benchmark runs it as the floor that the real claim and outcome
// path is measured against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace tavrin::query_builder::minimal_queue {

struct Item {
  std::int64_t id = 0;
  std::string payload;
};

void create_table(db::Connection& conn, std::string_view table);
void drop_table(db::Connection& conn, std::string_view table);

void enqueue(db::Connection& conn, std::string_view table, const std::string& payload);

// Takes the oldest row that no other taker holds and deletes it: one
// statement on PostgreSQL; on SQLite the same statement in a transaction that
// takes the write lock up front; on MySQL a short transaction of a
// skip-locked read and the delete. None when the table is empty.
std::optional<Item> take(db::Connection& conn, std::string_view table);

}  // namespace tavrin::query_builder::minimal_queue
