// One connection: read a request, answer it through the router, and again
// while the client keeps the connection alive.
#include <atomic>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "http/framing.hpp"
#include "http/host_rules.hpp"
#include "http/request_line.hpp"
#include "http/server_state.hpp"
#include "http/token.hpp"
#include "logging/log.hpp"

namespace tavrin::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* connection_log_target = "tavrin::http";
constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t first_read_bytes = 4096;
// After refusing a request, what the client still sends is read and dropped
// for a moment, so that closing does not reset the refusal away.
constexpr std::size_t linger_discard_bytes = 64 * 1024;
constexpr auto linger_time = std::chrono::milliseconds(500);

// Errors of the parser that mean the bytes were not a valid request (rather
// than a client that went away or stalled).
bool is_malformed_request(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// An HTTP/1.1 client that waits for "100 Continue" before it sends a body.
bool expects_continue(const bhttp::request_parser<bhttp::string_body>& parser) {
  const auto& head = parser.get();
  return head.version() >= 11 && !parser.is_done() && beast::iequals(head[bhttp::field::expect], "100-continue");
}

// The fields a handler may not set: the server owns the framing.
bool is_framing_field(std::string_view name) {
  return name == "content-length" || name == "transfer-encoding" || name == "connection";
}

template <class Message>
void copy_handler_fields(const Response& response, Message& message) {
  for (const auto& [name, value] : response.headers.entries()) {
    if (!is_framing_field(name)) message.insert(name, value);
  }
}

void answer_busy_and_close(tcp::socket& socket) {
  static constexpr std::string_view busy =
      "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(busy), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(AcceptedSocket accepted, std::shared_ptr<ServerState> state)
      : stream_(std::move(accepted.socket)), record_(std::move(accepted.record)), state_(std::move(state)) {
    // Bytes stay in the buffer only while they do not yet make a whole head,
    // chunk line or trailer section: none of these may outgrow a head.
    buffer_.max_size(state_->limits.header_bytes);
  }

  void set_id(std::uint64_t id) { id_ = id; }
  asio::any_io_executor executor() { return stream_.get_executor(); }
  // Before the connection runs, when the server is full.
  void refuse_when_full() {
    record_ = {};
    answer_busy_and_close(stream_.socket());
  }

  // Any thread: the connection finishes what it is answering, then closes.
  void drain() {
    draining_ = true;
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->stream_.cancel();
    });
  }

  asio::awaitable<void> run() {
    try {
      co_await serve_requests();
    } catch (const std::exception& error) {
      TAVRIN_LOG_WARN(connection_log_target, "Connection failed: {}", error.what());
    }
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    record_ = {};
    stream_.socket().close(ignored);
    state_->release(id_);
  }

  // The writer of a streamed body: refuses once the client is gone or the
  // server stops.
  class ChunkWriter : public StreamWriter {
   public:
    explicit ChunkWriter(Connection& connection) : connection_(connection) {}

    asio::awaitable<bool> write(std::string_view chunk) override {
      if (broken_ || connection_.draining_) co_return false;
      if (chunk.empty()) co_return true;  // an empty chunk would end the body
      connection_.stream_.expires_after(connection_.state_->limits.write_timeout);
      const auto [ec, written] =
          co_await asio::async_write(connection_.stream_, bhttp::make_chunk(asio::buffer(chunk)), awaitable_tuple);
      broken_ = static_cast<bool>(ec);
      co_return !broken_;
    }

    // A write failed: the client is gone or stalled.
    bool broken() const noexcept { return broken_; }

   private:
    Connection& connection_;
    bool broken_ = false;
  };

 private:
  asio::awaitable<void> serve_requests() {
    // A new connection's first request must arrive within the read time-out
    // from its start; the idle time-out only runs between requests.
    stream_.expires_after(state_->limits.read_timeout);
    for (bool first = true;; first = false) {
      auto message = co_await read_request(first);
      if (!message) co_return;
      if (!co_await answer(std::move(*message))) co_return;
    }
  }

  // Waits until the next request starts, dropping the empty lines a client
  // may send before it; false when the connection is to close.
  asio::awaitable<bool> await_request(bool first) {
    drop_empty_lines();
    if (request_started()) co_return true;
    if (draining_) co_return false;
    // Waiting for a request: a stop closes the connection here at once.
    idle_ = true;
    if (!first) stream_.expires_after(state_->limits.idle_timeout);
    boost::system::error_code ec;
    while (!ec && !request_started()) {
      std::size_t read = 0;
      std::tie(ec, read) = co_await stream_.async_read_some(room_for(first_read_bytes), awaitable_tuple);
      buffer_.commit(read);
      drop_empty_lines();
    }
    idle_ = false;
    co_return !ec;
  }

  std::string_view buffered() const {
    const auto bytes = buffer_.cdata();
    return {static_cast<const char*>(bytes.data()), bytes.size()};
  }

  void drop_empty_lines() { buffer_.consume(empty_lines_before_request(buffered())); }

  // Something is buffered besides the CR of what may be one more empty line.
  bool request_started() const { return !buffered().empty() && buffered() != "\r"; }

  // The next request, with an absolute-form target turned into its origin
  // form; nothing when the connection closes (the client left or stalled, or
  // the request was refused).
  asio::awaitable<std::optional<bhttp::request<bhttp::string_body>>> read_request(bool first) {
    if (!co_await await_request(first)) co_return std::nullopt;
    const ServerLimits& limits = state_->limits;
    if (!first) stream_.expires_after(limits.read_timeout);
    // A control byte in a chunk extension's quoted value could hide a line
    // end from a reader that ends lines at LF alone.
    auto refuse_control_bytes = [](std::uint64_t, beast::string_view extensions, boost::system::error_code& ec) {
      if (!is_text(extensions)) ec = bhttp::error::bad_chunk_extension;
    };
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.header_bytes, UINT32_MAX)));
    parser.body_limit(limits.body_bytes);
    parser.on_chunk_header(refuse_control_bytes);
    std::string head;
    auto ec = co_await read_head(parser, head);
    if (ec) {
      co_await refuse_unread(ec, false);
      co_return std::nullopt;
    }
    // The head is judged before any body is asked for or read.
    auto& message = parser.get();
    const bool head_only = message.method() == bhttp::verb::head;
    if (const auto refusal = framing_refusal(head, message)) {
      TAVRIN_LOG_DEBUG(connection_log_target, "Refusing a request: {}", refusal->reason);
      co_await refuse(refusal->status, {}, head_only);
      co_return std::nullopt;
    }
    if (const auto refusal = settle_host(message, state_->host_rule)) {
      co_await refuse(refusal->status, refusal->body, head_only);
      co_return std::nullopt;
    }
    // The parser adds a trailer's fields to the head's: the head's are kept
    // apart, as a trailer never changes the request.
    bhttp::request_header<> fields = message.base();
    if (expects_continue(parser)) std::tie(ec, std::ignore) = co_await send_continue();
    if (!ec) std::tie(ec, std::ignore) = co_await bhttp::async_read(stream_, buffer_, parser, awaitable_tuple);
    if (ec) {
      co_await refuse_unread(ec, head_only);
      co_return std::nullopt;
    }
    co_return bhttp::request<bhttp::string_body>(std::move(fields), std::move(message.body()));
  }

  // Refuses a request the parser could not read; a client that left or
  // stalled is not answered.
  asio::awaitable<void> refuse_unread(boost::system::error_code ec, bool head_only) {
    if (!is_malformed_request(ec)) co_return;
    TAVRIN_LOG_DEBUG(connection_log_target, "Refusing a malformed request: {}", ec.message());
    co_await refuse(ec == bhttp::error::body_limit ? 413 : 400, {}, head_only);
  }

  // Reads the next request's head into `parser` and its bytes, as received,
  // into `head`: the parser joins a folded line to its field, which the
  // framing check must still see.
  asio::awaitable<boost::system::error_code> read_head(bhttp::request_parser<bhttp::string_body>& parser,
                                                      std::string& head) {
    parser.eager(false);  // the body is read apart, after the head is checked
    for (bool line_settled = false;;) {
      const auto bytes = buffer_.data();
      if (!line_settled) line_settled = settle_minor_version({static_cast<char*>(bytes.data()), bytes.size()});
      const std::string_view received(static_cast<const char*>(bytes.data()), bytes.size());
      // The parser judges the version as soon as its digits are in: it is
      // shown the version only with its whole line, and until then takes
      // nothing but judges the rest.
      boost::system::error_code ec;
      const auto used =
          parser.put(asio::buffer(bytes.data(), line_settled ? received.size() : before_version(received)), ec);
      head.append(received.data(), used);
      buffer_.consume(used);
      if (ec != bhttp::error::need_more) co_return ec;
      const auto room = room_for(buffer_.max_size());
      if (room.size() == 0) co_return bhttp::error::header_limit;
      std::size_t read = 0;
      std::tie(ec, read) = co_await stream_.async_read_some(room, awaitable_tuple);
      if (ec) co_return ec;
      buffer_.commit(read);
    }
  }

  // Space for up to `bytes` more in the buffer, within its limit.
  beast::flat_buffer::mutable_buffers_type room_for(std::size_t bytes) {
    return buffer_.prepare(beast::read_size(buffer_, bytes));
  }

  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> send_continue() {
    bhttp::response<bhttp::empty_body> interim{bhttp::status::continue_, 11};
    co_return co_await bhttp::async_write(stream_, interim, awaitable_tuple);
  }

  // Answers one request; true when the connection stays open for the next.
  asio::awaitable<bool> answer(bhttp::request<bhttp::string_body> message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = fmt::format("HTTP/{}.{}", message.version() / 10, message.version() % 10);
    for (const auto& field : message) request.headers.add(field.name_string(), std::string(field.value()));
    request.body = std::move(message.body());
    const bool head = request.method == "HEAD";
    Response response = co_await state_->router->answer(std::move(request));
    stream_.expires_after(state_->limits.write_timeout);
    if (response.stream) {
      co_await send_stream(response, message.version(), head);
      co_return false;
    }
    bhttp::response<bhttp::string_body> reply;
    reply.version(message.version());
    reply.result(response.status);
    copy_handler_fields(response, reply);
    reply.body() = std::move(response.body);
    reply.keep_alive(message.keep_alive() && !draining_);
    reply.prepare_payload();
    const auto ec = co_await send(reply, head);
    co_return !ec && reply.keep_alive();
  }

  // An answer to HEAD is its head alone, whatever its status.
  asio::awaitable<boost::system::error_code> send(bhttp::response<bhttp::string_body>& reply, bool head_only) {
    bhttp::response_serializer<bhttp::string_body> serializer(reply);
    const auto [ec, written] = head_only ? co_await bhttp::async_write_header(stream_, serializer, awaitable_tuple)
                                         : co_await bhttp::async_write(stream_, serializer, awaitable_tuple);
    co_return ec;
  }

  // The head, then the producer's chunks, then the last chunk; the
  // connection closes afterwards.
  asio::awaitable<void> send_stream(Response& response, unsigned version, bool head) {
    bhttp::response<bhttp::empty_body> reply;
    reply.version(version);
    reply.result(response.status);
    copy_handler_fields(response, reply);
    reply.keep_alive(false);
    reply.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(reply);
    const auto [ec, written] = co_await bhttp::async_write_header(stream_, serializer, awaitable_tuple);
    if (ec || head) co_return;
    ChunkWriter writer(*this);
    co_await response.stream(writer);
    if (writer.broken()) co_return;
    stream_.expires_after(state_->limits.write_timeout);
    co_await asio::async_write(stream_, bhttp::make_chunk_last(), awaitable_tuple);
  }

  asio::awaitable<void> refuse(unsigned status, std::string_view text, bool head_only) {
    bhttp::response<bhttp::string_body> reply;
    reply.result(status);
    reply.keep_alive(false);
    if (!text.empty()) reply.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    reply.body() = text;
    reply.prepare_payload();
    stream_.expires_after(state_->limits.write_timeout);
    if (co_await send(reply, head_only)) co_return;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(linger_time);
    std::size_t discarded = 0;
    while (discarded < linger_discard_bytes) {
      buffer_.clear();
      const auto [read_ec, read] = co_await stream_.async_read_some(room_for(first_read_bytes), awaitable_tuple);
      if (read_ec) break;
      discarded += read;
    }
  }

  beast::tcp_stream stream_;
  ForkClosedDescriptor record_;  // the socket's; released before it
  beast::flat_buffer buffer_;
  const std::shared_ptr<ServerState> state_;
  std::uint64_t id_ = 0;
  bool idle_ = false;  // on the strand only
  // Set from any thread; read on the strand before waiting idle and before answering.
  std::atomic<bool> draining_{false};
};

// Holds the connection for as long as it runs.
asio::awaitable<void> run_connection(std::shared_ptr<Connection> connection) { co_await connection->run(); }

}  // namespace

void start_connection(AcceptedSocket accepted, const std::shared_ptr<ServerState>& state) {
  auto connection = std::make_shared<Connection>(std::move(accepted), state);
  const auto id = state->admit([weak = std::weak_ptr<Connection>(connection)] {
    if (const auto alive = weak.lock()) alive->drain();
  });
  if (!id) {
    connection->refuse_when_full();
    return;
  }
  connection->set_id(*id);
  const auto executor = connection->executor();
  asio::co_spawn(executor, run_connection(std::move(connection)), asio::detached);
}

}  // namespace tavrin::http
