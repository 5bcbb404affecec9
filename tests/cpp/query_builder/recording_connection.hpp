// A connection that runs nothing: it records every statement and answers
// queries from a queue of prepared results. Rendering and chunking are checked
// against it without a database.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.hpp"

namespace tavrin::test_support {

class RecordingConnection : public db::Connection {
 public:
  struct Statement {
    std::string sql;
    db::Params params;
  };

  explicit RecordingConnection(db::Backend backend) : backend_(backend) {}

  db::Backend backend() const noexcept override { return backend_; }
  db::Rows query(std::string_view sql, const db::Params& params = {}) override;
  db::ExecResult execute(std::string_view sql, const db::Params& params = {}) override;
  void ping() override {}
  bool broken() const noexcept override { return false; }
  bool looks_alive() noexcept override { return true; }
  void abandon() noexcept override {}

  // Queries take their answers from the front; an empty queue answers no rows.
  void answer(db::Rows rows) { answers_.push_back(std::move(rows)); }

  const std::vector<Statement>& statements() const { return statements_; }
  // The number of values each statement bound, in order.
  std::vector<std::size_t> bound_counts() const;

 private:
  db::Backend backend_;
  std::vector<Statement> statements_;
  std::deque<db::Rows> answers_;
};

// One result row with the given columns.
db::Row make_row(const std::vector<std::pair<std::string, db::Value>>& cells);

}  // namespace tavrin::test_support
