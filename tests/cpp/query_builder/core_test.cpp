// The statement core: rendering per dialect and the execute operations.
#include <gtest/gtest.h>

#include "db/quote.hpp"
#include "error/error.hpp"
#include "query_builder/execute.hpp"
#include "support/test_databases.hpp"

namespace tavrin::query_builder {
namespace {

using db::Backend;

// One case: the builder function applied to a backend, the SQL text expected, and the number of
// bound params.
struct RenderCase {
  const char* name;
  Backend backend;
  Rendered (*render)(Backend);
  std::string sql;
  std::size_t values;
};

// LIMIT is bound as a parameter rather than written inline, hence 2 values.
Rendered select_eq_limit(Backend b) {
  return build_select_sql(b, Select::from("t").and_where(eq(col("q"), std::string("x"))).limit_to(5));
}
// The returning column is rendered as RETURNING on Postgres and SQLite and dropped on MySQL, while
// the values stay bound in every dialect.
Rendered insert_returning_id(Backend b) {
  auto i = Insert::into("t", {"a", "b"}).row({std::int64_t{1}, std::string("x")});
  i.returning = "id";
  return build_insert_sql(b, i);
}
// This renders as ON CONFLICT DO NOTHING on Postgres; MySQL gets ON DUPLICATE KEY UPDATE `k` =
// `k`, which leaves the existing row unchanged.
Rendered insert_if_absent(Backend b) {
  auto i = Insert::into("t", {"k", "v"}).row({std::string("k"), std::int64_t{1}});
  i.on_conflict = OnConflict::DoNothing;
  i.conflict_columns = {"k"};
  return build_insert_sql(b, i);
}
// Postgres renders the locking clause, while SQLite renders the same fetch without one.
Rendered locked_fetch(Backend b) {
  return build_select_sql(b, Select::from("t").order(col("p")).limit_to(1).locked(Lock::ForUpdateSkipLocked));
}
// set_expr inlines raw SQL and binds nothing, while set binds, so the params run u, then k, then 0
// as $1, $2, $3.
Rendered update_expr(Backend b) {
  return build_update_sql(b, Update::table_("t")
                                 .set_expr("v", raw("v - 1"))
                                 .set("u", std::int64_t{2})
                                 .and_where(eq(col("k"), std::string("x")))
                                 .and_where(gt(col("v"), std::int64_t{0})));
}
// eq_col compares two columns directly and binds no value; the raw COUNT(*) replaces *.
Rendered joined_count(Backend b) {
  return build_select_sql(b, Select::from("c")
                                 .column(raw("COUNT(*)"))
                                 .inner_join("j", eq_col(col("c", "job_id"), col("j", "id")))
                                 .and_where(eq(col("j", "class_name"), std::string("A"))));
}
// The name holds both quote characters, and each dialect doubles only its own quote.
Rendered quoted_names(Backend b) { return build_delete_sql(b, Delete::from("we\"ird`name")); }
// escape_like escapes the underscore, and the LIKE gets an ESCAPE clause; MySQL writes its escape
// character with CHAR(...) rather than a quoted literal.
Rendered like_prefix(Backend b) {
  return build_select_sql(b, Select::from("t").and_where(like(col("q"), escape_like("a_") + "%")));
}
// An empty IN list renders as the always-false 1 = 0 with no params, so nothing is deleted and no
// `IN ()` is produced.
Rendered empty_in(Backend b) {
  std::vector<std::int64_t> none;
  return build_delete_sql(b, Delete::from("t").and_where(in(col("id"), none)));
}

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

// Checks the SQL text and only the number of params, not their values.
TEST_P(RenderTest, RendersTheDialect) {
  const auto& c = GetParam();
  const Rendered r = c.render(c.backend);
  EXPECT_EQ(r.sql, c.sql);
  EXPECT_EQ(r.params.size(), c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, RenderTest,
    ::testing::Values(
        RenderCase{"select_pg", Backend::Postgres, select_eq_limit, R"(SELECT * FROM "t" WHERE "q" = $1 LIMIT $2)", 2},
        RenderCase{"select_my", Backend::MySql, select_eq_limit, "SELECT * FROM `t` WHERE `q` = ? LIMIT ?", 2},
        RenderCase{"select_lite", Backend::Sqlite, select_eq_limit, R"(SELECT * FROM "t" WHERE "q" = ? LIMIT ?)", 2},
        RenderCase{"returning_pg", Backend::Postgres, insert_returning_id,
                   R"(INSERT INTO "t" ("a", "b") VALUES ($1, $2) RETURNING "id")", 2},
        RenderCase{"returning_lite", Backend::Sqlite, insert_returning_id,
                   R"(INSERT INTO "t" ("a", "b") VALUES (?, ?) RETURNING "id")", 2},
        RenderCase{"returning_my", Backend::MySql, insert_returning_id, "INSERT INTO `t` (`a`, `b`) VALUES (?, ?)", 2},
        RenderCase{"absent_pg", Backend::Postgres, insert_if_absent,
                   R"(INSERT INTO "t" ("k", "v") VALUES ($1, $2) ON CONFLICT ("k") DO NOTHING)", 2},
        RenderCase{"absent_my", Backend::MySql, insert_if_absent,
                   "INSERT INTO `t` (`k`, `v`) VALUES (?, ?) ON DUPLICATE KEY UPDATE `k` = `k`", 2},
        RenderCase{"lock_pg", Backend::Postgres, locked_fetch,
                   R"(SELECT * FROM "t" ORDER BY "p" ASC LIMIT $1 FOR UPDATE SKIP LOCKED)", 1},
        RenderCase{"lock_lite", Backend::Sqlite, locked_fetch, R"(SELECT * FROM "t" ORDER BY "p" ASC LIMIT ?)", 1},
        RenderCase{"update_pg", Backend::Postgres, update_expr,
                   R"(UPDATE "t" SET "v" = v - 1, "u" = $1 WHERE "k" = $2 AND "v" > $3)", 3},
        RenderCase{"join_my", Backend::MySql, joined_count,
                   "SELECT COUNT(*) FROM `c` INNER JOIN `j` ON `c`.`job_id` = `j`.`id` WHERE `j`.`class_name` = ?", 1},
        RenderCase{"quote_pg", Backend::Postgres, quoted_names, R"(DELETE FROM "we""ird`name")", 0},
        RenderCase{"quote_my", Backend::MySql, quoted_names, "DELETE FROM `we\"ird``name`", 0},
        RenderCase{"like_my", Backend::MySql, like_prefix, "SELECT * FROM `t` WHERE `q` LIKE ? ESCAPE CHAR(92)", 1},
        RenderCase{"like_pg", Backend::Postgres, like_prefix, R"(SELECT * FROM "t" WHERE "q" LIKE $1 ESCAPE '\')", 1},
        RenderCase{"empty_in", Backend::Sqlite, empty_in, R"(DELETE FROM "t" WHERE 1 = 0)", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The backslash is doubled before _ and % are escaped; in the other order, the backslashes just
// added would be doubled again.
TEST(EscapeLike, EscapesBackslashFirst) {
  EXPECT_EQ(escape_like("team_a"), "team\\_a");
  EXPECT_EQ(escape_like("50%"), "50\\%");
  EXPECT_EQ(escape_like("a\\b"), "a\\\\b");
  EXPECT_EQ(escape_like(""), "");
}

class CoreExecuteTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Each test gets a pool for its backend and a unique table prefix; the id column uses each
  // dialect's auto-increment form, name is unique, and n may be NULL.
  void SetUp() override {
    pool_ = test_support::test_pool(GetParam());
    prefix_ = test_support::unique_prefix();
    table_ = prefix_ + "_core";
    auto conn = pool_->acquire();
    const char* pk = GetParam() == Backend::Postgres ? "id bigserial PRIMARY KEY"
                     : GetParam() == Backend::MySql  ? "id bigint AUTO_INCREMENT PRIMARY KEY"
                                                     : "id integer PRIMARY KEY AUTOINCREMENT";
    conn->execute(fmt::format("CREATE TABLE {} ({}, name varchar(50) NOT NULL UNIQUE, n bigint)",
                              db::quote_ident(GetParam(), table_), pk));
  }
  // Drops every table carrying this test's prefix, whatever the test created.
  void TearDown() override {
    auto conn = pool_->acquire();
    test_support::drop_tables_with_prefix(*conn, prefix_);
  }
  // A single-column insert, so id comes from the auto-increment and n stays NULL.
  Insert named(std::string name) { return Insert::into(table_, {"name"}).row({std::move(name)}); }

  std::shared_ptr<db::Pool> pool_;
  std::string prefix_;
  std::string table_;
};

// Postgres only gets the new id through RETURNING; without it execute_insert throws TavrinError,
// and the other backends report the id without one.
TEST_P(CoreExecuteTest, InsertReturnsTheNewIdOnEveryBackend) {
  auto conn = pool_->acquire();
  auto first = named("a");
  auto second = named("b");
  if (GetParam() == Backend::Postgres) {
    EXPECT_THROW(
        {
          try {
            execute_insert(*conn, named("no-returning"));
          } catch (const TavrinError& e) {
            EXPECT_EQ(e.debug_string(), R"(Transaction("Custom Error: Insert did not return an ID"))");
            throw;
          }
        },
        TavrinError);
    first.returning = second.returning = "id";
  }
  const auto a = execute_insert(*conn, first);
  const auto b = execute_insert(*conn, second);
  EXPECT_GT(a, 0);
  // Auto-increment ids rise, so the later insert's id is larger.
  EXPECT_GT(b, a);
}

// On an empty table the count is 0, there are no distinct values, and deleting a missing name
// removes 0 rows.
TEST_P(CoreExecuteTest, CountsDeletesAndDistinctValues) {
  auto conn = pool_->acquire();
  EXPECT_EQ(execute_count(*conn, Select::from(table_).column(raw("COUNT(*)"))), 0);
  EXPECT_TRUE(distinct_indexed_column(*conn, table_, "name").empty());
  EXPECT_EQ(execute_delete(*conn, Delete::from(table_).and_where(eq(col("name"), std::string("zz")))), 0u);
  // build_insert_sql is called twice, once for the SQL and once for the params; both calls render
  // the same statement.
  for (const char* n : {"b", "a", "c"}) conn->execute(build_insert_sql(GetParam(), named(n)).sql,
                                                      build_insert_sql(GetParam(), named(n)).params);
  // The values come back sorted whatever the insert order (b, a, c).
  EXPECT_EQ(distinct_indexed_column(*conn, table_, "name"), (std::vector<std::string>{"a", "b", "c"}));
  // No row counts 0; a NULL count is a decoding error.
  EXPECT_EQ(execute_count(*conn, Select::from(table_).column(raw("n")).and_where(eq(col("name"), std::string("q")))),
            0);
  // Row "a" has n NULL, since named() never sets it, so reading it as a count throws DbError.
  EXPECT_THROW(execute_count(*conn, Select::from(table_).column(raw("n")).and_where(eq(col("name"), std::string("a")))),
               db::DbError);
}

// The second insert with the same name and n = 2 is a no-op, so n keeps its first value, 1.
TEST_P(CoreExecuteTest, InsertIfAbsentKeepsTheExistingRow) {
  auto conn = pool_->acquire();
  auto insert = Insert::into(table_, {"name", "n"}).row({std::string("k"), std::int64_t{1}});
  insert.on_conflict = OnConflict::DoNothing;
  insert.conflict_columns = {"name"};
  auto r = build_insert_sql(GetParam(), insert);
  conn->execute(r.sql, r.params);
  // values is flat, so index 1 is n of the one row.
  insert.values[1] = std::int64_t{2};
  r = build_insert_sql(GetParam(), insert);
  EXPECT_NO_THROW(conn->execute(r.sql, r.params));
  auto row = conn->query_one(fmt::format("SELECT n FROM {}", db::quote_ident(GetParam(), table_)));
  EXPECT_EQ(row->get_i64("n"), 1);
}

// Under NO_BACKSLASH_ESCAPES, a MySQL string literal treats backslash as plain text; the rendered
// ESCAPE clause must still work, so teamXa must not match a team_a prefix.
TEST_P(CoreExecuteTest, LikeEscapeHoldsInEverySqlMode) {
  auto conn = pool_->acquire();
  if (GetParam() == Backend::MySql) conn->execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  for (const char* n : {"team_a", "teamXa", "team_alpha", "50%", "a\\b"}) {
    auto r = build_insert_sql(GetParam(), named(n));
    conn->execute(r.sql, r.params);
  }
  // The bound pattern is built here to match what the builder put in its params, since only the
  // rendered SQL text is taken from it.
  auto names = [&](std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& row : conn->query(
             build_select_sql(GetParam(), Select::from(table_)
                                              .and_where(like(col("name"), escape_like(prefix) + "%"))
                                              .order(col("name")))
                 .sql,
             {escape_like(prefix) + "%"}))
      out.push_back(row.get_string("name"));
    return out;
  };
  EXPECT_EQ(names("team_a"), (std::vector<std::string>{"team_a", "team_alpha"}));
  EXPECT_EQ(names("50%"), (std::vector<std::string>{"50%"}));
  EXPECT_EQ(names("a\\"), (std::vector<std::string>{"a\\b"}));
  // Resets the session mode so the connection does not keep it after this test.
  if (GetParam() == Backend::MySql) conn->execute("SET SESSION sql_mode = DEFAULT");
}

INSTANTIATE_TEST_SUITE_P(AllBackends, CoreExecuteTest, ::testing::ValuesIn(test_support::all_backends()),
                         [](const auto& info) { return test_support::backend_param_name(info.param); });

}  // namespace
}  // namespace tavrin::query_builder
