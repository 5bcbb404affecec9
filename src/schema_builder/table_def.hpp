// A small model of a CREATE TABLE statement, rendered per backend by
// build_create_table_sql.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin::schema_builder {

enum class ColumnKind {
  AutoIncrementKey,  // 64-bit integer, auto-increment, primary key
  BigInteger,
  Integer,
  String,            // varchar; MySQL needs a length and gets 255, and a binary collation
  Text,
  LongText,          // JSON documents: text, but longtext on MySQL so big ones fit whole
  DateTime,          // UTC date-time without zone, to the microsecond
  Boolean,
};

enum class ColumnDefault { None, Zero, False };

struct Column {
  std::string name;
  ColumnKind kind;
  bool not_null = false;
  bool unique = false;
  ColumnDefault default_value = ColumnDefault::None;
};

enum class ReferentialAction { Cascade, NoAction };

// An unnamed FOREIGN KEY clause written after the last column.
struct ForeignKey {
  std::string column;
  std::string referenced_table;
  std::string referenced_column;
  ReferentialAction on_delete = ReferentialAction::NoAction;
  ReferentialAction on_update = ReferentialAction::NoAction;
};

// Always rendered with IF NOT EXISTS: creating the schema again changes nothing.
struct TableDef {
  std::string name;
  std::vector<Column> columns;
  std::optional<ForeignKey> foreign_key;
};

}  // namespace tavrin::schema_builder
