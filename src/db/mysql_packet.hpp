// The size of what a MySQL statement sends, against the server's packet limit.
#pragma once

#include <cstddef>
#include <string_view>

#include "db/value.hpp"

namespace tavrin::db {

// The smallest max_allowed_packet a server accepts: statements below this
// size fit on every server, without asking it.
inline constexpr std::size_t kSmallestMaxAllowedPacket = 1024;

// Bytes of the packet that runs a prepared statement with `params` bound
// (COM_STMT_EXECUTE: header, NULL bitmap, types and values), or of the one
// that prepares `sql`, whichever is larger.
std::size_t statement_packet_bytes(std::string_view sql, const Params& params);

}  // namespace tavrin::db
