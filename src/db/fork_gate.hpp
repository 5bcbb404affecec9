// The client libraries keep process-wide state behind mutexes: SQLite its
// allocator and, per database file, lock records shared by every connection of
// the process; libpq and MariaDB Connector/C, while connecting, the TLS,
// Kerberos and resolver libraries. A fork() while another thread holds such a
// mutex hands it to the child locked, and the child's first call waits
// forever; a fork while one of our SQLite connections is inside a transaction
// leaves the child's writes finding the file busy for good. So every SQLite
// call and transaction, and every connect, holds a pass of this gate, and
// fork() waits until no pass is held before it goes on (at most one busy
// timeout, transaction or connect).
#pragma once

namespace tavrin::db {

// A pass for one call into a client library. Calls nest (opening a
// connection runs statements): only the thread's outermost call passes the gate.
class LibraryCall {
 public:
  explicit LibraryCall(bool already_passed = false);
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

 private:
  bool counted_;
};

// A pass an SQLite connection holds from the start of a transaction to its
// end. Taken only inside a LibraryCall, so it never waits.
class TransactionPass {
 public:
  TransactionPass();
  ~TransactionPass();
  TransactionPass(const TransactionPass&) = delete;
  TransactionPass& operator=(const TransactionPass&) = delete;
};

}  // namespace tavrin::db
