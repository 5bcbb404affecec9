/*
 * Renders a TableDef as one CREATE TABLE IF NOT EXISTS statement for the dialect's backend. Each
 * column becomes its quoted name, the backend's type, a collation for MySQL strings, NOT NULL,
 * UNIQUE, a default and, for the key column, the key clause. An optional foreign key follows the
 * last column. execute_create_table only renders the statement and runs it.
 */
#include "schema_builder/create_table.hpp"

#include <string_view>

#include "db/quote.hpp"
#include "query_builder/identifier_length.hpp"

namespace tavrin::schema_builder {
namespace {

using db::Backend;

// Maps a column kind to the backend's type name. Only an enum value outside the listed cases
// leaves the switches and yields an empty name. For example, String becomes varchar(255) on MySQL
// and varchar elsewhere.
std::string_view type_name(Backend backend, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::AutoIncrementKey:
      switch (backend) {
        case Backend::Postgres: return "bigserial";
        case Backend::MySql: return "bigint";
        case Backend::Sqlite: return "integer";
      }
      break;
    case ColumnKind::BigInteger: return "bigint";
    case ColumnKind::Integer: return backend == Backend::MySql ? "int" : "integer";
    case ColumnKind::String: return backend == Backend::MySql ? "varchar(255)" : "varchar";
    case ColumnKind::Text: return "text";
    case ColumnKind::LongText: return backend == Backend::MySql ? "longtext" : "text";
    case ColumnKind::DateTime:
      switch (backend) {
        case Backend::Postgres: return "timestamp without time zone";
        case Backend::MySql: return "datetime(6)";
        // SQLite accepts any type name. Because this one contains "TEXT", the column gets text
        // affinity.
        case Backend::Sqlite: return "datetime_text";
      }
      break;
    case ColumnKind::Boolean:
      switch (backend) {
        case Backend::Postgres:
        case Backend::MySql: return "bool";
        case Backend::Sqlite: return "boolean";
      }
      break;
  }
  return {};
}

// What follows the type of the key column; the auto-increment of PostgreSQL
// lies in its type.
std::string_view key_clause(Backend backend) {
  switch (backend) {
    case Backend::Postgres: return " PRIMARY KEY";
    case Backend::MySql: return " AUTO_INCREMENT PRIMARY KEY";
    case Backend::Sqlite: return " PRIMARY KEY AUTOINCREMENT";
  }
  return {};
}

// Any action other than Cascade renders as NO ACTION.
std::string_view action_name(ReferentialAction action) {
  return action == ReferentialAction::Cascade ? "CASCADE" : "NO ACTION";
}

void append_column(std::string& sql, const Dialect& dialect, const Column& column) {
  const Backend backend = dialect.backend;
  db::append_quoted_ident(sql, backend, column.name);
  sql += ' ';
  sql += type_name(backend, column.kind);
  // Only String columns get the key collation, and only on MySQL. Text and LongText keep the
  // server default.
  if (backend == Backend::MySql && column.kind == ColumnKind::String) {
    sql += " COLLATE ";
    sql += dialect.key_collation;
  }
  if (column.not_null) sql += " NOT NULL";
  if (column.unique) sql += " UNIQUE";
  // The default comes after NOT NULL and UNIQUE. None adds nothing.
  switch (column.default_value) {
    case ColumnDefault::None: break;
    case ColumnDefault::Zero: sql += " DEFAULT 0"; break;
    case ColumnDefault::False: sql += " DEFAULT FALSE"; break;
  }
  // The key clause comes last, after the type. On MySQL, for example, the column reads id bigint
  // AUTO_INCREMENT PRIMARY KEY. On PostgreSQL it reads id bigserial PRIMARY KEY.
  if (column.kind == ColumnKind::AutoIncrementKey) sql += key_clause(backend);
}

void append_foreign_key(std::string& sql, Backend backend, const std::string& table, const ForeignKey& fk) {
  // MySQL would call it "<table>_ibfk_1" and refuse that name once it is too
  // long; the other servers shorten the names they make up themselves.
  if (backend == Backend::MySql) {
    sql += "CONSTRAINT ";
    // fit_identifier shortens the name when the table name makes it too long for the backend.
    db::append_quoted_ident(sql, backend, query_builder::fit_identifier(backend, table + "_ibfk_1"));
    sql += ' ';
  }
  sql += "FOREIGN KEY (";
  db::append_quoted_ident(sql, backend, fk.column);
  sql += ") REFERENCES ";
  db::append_quoted_ident(sql, backend, fk.referenced_table);
  sql += " (";
  db::append_quoted_ident(sql, backend, fk.referenced_column);
  sql += ") ON DELETE ";
  sql += action_name(fk.on_delete);
  sql += " ON UPDATE ";
  sql += action_name(fk.on_update);
}

}  // namespace

std::string build_create_table_sql(const Dialect& dialect, const TableDef& table) {
  const Backend backend = dialect.backend;
  std::string sql;
  sql.reserve(256);
  sql += "CREATE TABLE IF NOT EXISTS ";
  db::append_quoted_ident(sql, backend, table.name);
  sql += " (";
  // The separator starts empty, so the first column has no leading comma. The foreign key reuses
  // it and gets a comma only after at least one column.
  const char* separator = "";
  for (const Column& column : table.columns) {
    sql += separator;
    append_column(sql, dialect, column);
    separator = ", ";
  }
  if (table.foreign_key) {
    sql += separator;
    append_foreign_key(sql, backend, table.name, *table.foreign_key);
  }
  sql += ')';
  return sql;
}

void execute_create_table(db::Connection& conn, const Dialect& dialect, const TableDef& table) {
  conn.execute(build_create_table_sql(dialect, table));
}

}  // namespace tavrin::schema_builder
