// Running statements whose database errors callers see as TavrinError.
#pragma once

#include "db/error.hpp"
#include "error/error.hpp"

namespace tavrin {

// Runs `body`; a db::DbError leaves it as TavrinError (Database).
//   const auto rows = database_step([&] { return query_builder::jobs::find_by_ids(conn, tables, ids); });
template <class Body>
decltype(auto) database_step(Body&& body) {
  try {
    return body();
  } catch (const db::DbError& error) {
    throw TavrinError::database(error);
  }
}

}  // namespace tavrin
