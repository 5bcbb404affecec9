// The server on a loopback socket: keep-alive, HEAD, streams, stopping, many
// connections and requests that must be refused.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "http/server.hpp"
#include "runtime/block_on.hpp"
#include "runtime/blocking_threads.hpp"
#include "runtime/runtime.hpp"
#include "runtime/runtime_test_support.hpp"

namespace tavrin::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace std::string_literals;
using runtime::testing::eventually;
using runtime::testing::sleep_for;

// A blocking client on the test thread. Asio's blocking reads wait on past a
// receive time-out, so only closed_by_server() bounds its wait.
class Client {
 public:
  explicit Client(unsigned short port) : port_(port), socket_(context_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // Reads only the head of the next response and yields its status.
  unsigned receive_head() {
    bhttp::response_parser<bhttp::string_body> parser;
    bhttp::read_header(socket_, buffer_, parser);
    return parser.get().result_int();
  }

  // The next response; for a HEAD request its body is not read.
  bhttp::response<bhttp::string_body> receive(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(head);
    bhttp::read(socket_, buffer_, parser);
    return parser.release();
  }

  // `fields` are header lines, each ending in CRLF; a body gets its Content-Length.
  bhttp::response<bhttp::string_body> request(std::string_view method, std::string_view target,
                                               std::string_view fields = "", std::string_view body = "") {
    const std::string length = body.empty() ? "" : fmt::format("Content-Length: {}\r\n", body.size());
    send(fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}{}\r\n{}", method, target, port_, fields, length,
                     body));
    return receive(method == "HEAD");
  }

  // True when the server closes the connection (no more bytes arrive) within
  // a generous bound, far below the idle time-out.
  bool closed_by_server() {
    boost::system::error_code ec;
    char byte;
    if (buffer_.size() > 0) return false;
    pollfd readable{socket_.native_handle(), POLLIN, 0};
    if (::poll(&readable, 1, 10'000) != 1) return false;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  void close() { socket_.close(); }

 private:
  unsigned short port_;
  asio::io_context context_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : runtime_(4) {
    limits_.header_bytes = 1024;
    limits_.body_bytes = 1024;
    limits_.read_timeout = 200ms;
    limits_.idle_timeout = 1min;  // far beyond a client's wait: only the read time-out cuts a silent connection
    limits_.write_timeout = 1s;
    router_.get("/hello", [](const Request&) { return Response::text(200, "hello"); });
    router_.get("/version", [](const Request& request) { return Response::text(200, request.version); });
    router_.get("/", [](const Request& request) {
      return Response::text(200, fmt::format("{} {}", request.target, request.headers.get("host").value_or("")));
    });
    router_.post("/echo", [](const Request& request) { return Response::text(200, request.body); });
    router_.post("/count", [this](const Request& request) {
      ++counted_;
      return Response::text(200, request.body);
    });
    router_.get("/held", [this](const Request&) {
      held_arrived_.set_value();
      release_held_.get_future().wait();
      return Response::text(200, "released");
    });
    router_.get("/events", [this](const Request&) { return stream_response(3); });
    router_.get("/endless", [this](const Request&) { return stream_response(std::nullopt); });
  }

  ~ServerTest() override {
    force_.cancel();
    if (serving_) serving_->join_for(5s);
  }

  void start(std::chrono::milliseconds grace = 50ms, std::function<void(StopSignal::Event)> on_event = {}) {
    const StopSignal signal{shutdown_, force_, grace, std::move(on_event)};
    const auto router = std::make_shared<const Router>(router_);
    server_ = runtime::block_on(runtime_, Server::bind(runtime_.executor(), address_, router, limits_));
    serving_ = runtime_.spawn(server_->serve(signal));
  }

  unsigned short port() const { return server_->port(); }

  // Chunks "data: n" every few milliseconds, `count` of them or until the writer refuses.
  Response stream_response(std::optional<int> count) {
    Response response;
    response.headers.add("content-type", "text/event-stream");
    response.stream = [this, count](StreamWriter& writer) -> asio::awaitable<void> {
      for (int n = 1; !count || n <= *count; ++n) {
        if (!co_await writer.write(fmt::format("data: {}\n\n", n))) break;
        co_await sleep_for(2ms);
      }
      ++streams_ended_;
    };
    return response;
  }

  runtime::Runtime runtime_;
  std::string address_ = "127.0.0.1:0";
  ServerLimits limits_;
  Router router_;
  runtime::CancellationToken shutdown_;
  runtime::CancellationToken force_;
  std::shared_ptr<Server> server_;
  std::optional<runtime::TaskHandle> serving_;
  std::promise<void> held_arrived_;
  std::promise<void> release_held_;
  std::atomic<int> streams_ended_{0};
  std::atomic<int> counted_{0};
};

TEST_F(ServerTest, KeepAliveAndHead) {
  start();
  Client client(port());
  auto first = client.request("GET", "/hello");
  EXPECT_EQ(first.result_int(), 200u);
  EXPECT_EQ(first.body(), "hello");
  EXPECT_TRUE(first.keep_alive());
  auto head = client.request("HEAD", "/hello");
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[bhttp::field::content_length], "5");
  EXPECT_EQ(head[bhttp::field::content_type], "text/plain; charset=utf-8");
  // The same connection goes on: HEAD sent no body that would be read as the next answer.
  auto posted = client.request("POST", "/echo", "", "ping");
  EXPECT_EQ(posted.body(), "ping");
  auto missing = client.request("GET", "/nowhere");
  EXPECT_EQ(missing.result_int(), 404u);
  EXPECT_EQ(missing.body(), "");
  auto wrong = client.request("POST", "/hello");
  EXPECT_EQ(wrong.result_int(), 405u);
  EXPECT_EQ(wrong[bhttp::field::allow], "GET,HEAD");
  // A target that is no URI is the router's 400; the connection goes on.
  auto invalid = client.request("GET", "/a|b");
  EXPECT_EQ(invalid.result_int(), 400u);
  EXPECT_TRUE(invalid.body().starts_with("Invalid URL: "));
  EXPECT_EQ(client.request("GET", "/version").body(), "HTTP/1.1");
  // A later HTTP/1 minor version is served as the highest this server speaks.
  client.send("GET /version HTTP/1.2\r\nHost: localhost\r\n\r\n");
  const auto later = client.receive();
  EXPECT_EQ(later.version(), 11u);
  EXPECT_EQ(later.body(), "HTTP/1.1");
  // The empty line a client may end a body with can come in two parts.
  client.send("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nping\r");
  EXPECT_EQ(client.receive().body(), "ping");
  client.send("\n");
  EXPECT_EQ(client.request("GET", "/hello").body(), "hello");
  auto last = client.request("GET", "/hello", "Connection: close\r\n");
  EXPECT_FALSE(last.keep_alive());
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  start();
  Client client(port());
  client.send("GET /version HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.receive().body(), "HTTP/1.0");
  client.send("GET /version HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.receive().body(), "HTTP/1.0");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerTest, ServesHundredsOfConcurrentConnections) {
  start();
  constexpr int connections = 300;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < connections; ++i) {
    clients.push_back(std::make_unique<Client>(port()));
    clients.back()->send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  for (auto& client : clients) EXPECT_EQ(client->receive().body(), "hello");
  // All of them are still open and kept alive.
  for (auto& client : clients) EXPECT_EQ(client->request("GET", "/hello").body(), "hello");
}

TEST_F(ServerTest, OneConnectionOverTheLimitIsAnswered503) {
  limits_.max_connections = 2;
  start();
  // Each connection asks as soon as it is open: its first request must come within the read time-out.
  Client first(port());
  EXPECT_EQ(first.request("GET", "/hello").result_int(), 200u);
  Client second(port());
  EXPECT_EQ(second.request("GET", "/hello").result_int(), 200u);
  Client third(port());
  EXPECT_EQ(third.receive().result_int(), 503u);
  first.close();
  EXPECT_TRUE(eventually([&] {
    try {
      return Client(port()).request("GET", "/hello").result_int() == 200u;
    } catch (const std::exception&) {
      return false;
    }
  }));
}

TEST_F(ServerTest, StreamsChunksToTheEnd) {
  start();
  Client client(port());
  const auto response = client.request("GET", "/events");
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response[bhttp::field::content_type], "text/event-stream");
  EXPECT_EQ(response.body(), "data: 1\n\ndata: 2\n\ndata: 3\n\n");
  EXPECT_TRUE(client.closed_by_server());
  // HEAD sends the head and runs no stream.
  Client head(port());
  EXPECT_EQ(head.request("HEAD", "/events").result_int(), 200u);
  EXPECT_TRUE(head.closed_by_server());
  EXPECT_EQ(streams_ended_.load(), 1);
}

TEST_F(ServerTest, StreamEndsWhenTheClientLeaves) {
  start();
  {
    Client client(port());
    client.send("GET /endless HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(client.receive_head(), 200u);
  }  // gone mid-stream
  EXPECT_TRUE(eventually([&] { return streams_ended_.load() == 1; }));
  // Nothing is left open: a stop ends at once.
  force_.cancel();
  EXPECT_TRUE(serving_->join_for(2s));
}

TEST_F(ServerTest, GracefulStopServesOnDuringGraceThenFinishesOpenRequests) {
  std::vector<StopSignal::Event> events;
  std::mutex events_mutex;
  // The grace's timer starts once the shutdown's event is reported: held until the
  // request sent in the grace is answered, the grace cannot end before it.
  std::promise<void> served_in_grace;
  start(500ms, [&, in_grace = served_in_grace.get_future().share()](StopSignal::Event event) {
    {
      std::lock_guard lock(events_mutex);
      events.push_back(event);
    }
    if (event == StopSignal::Event::shutdown_seen) in_grace.wait_for(30s);  // bounded: a failed request must not hang the test
  });
  Client idle(port());
  EXPECT_EQ(idle.request("GET", "/hello").result_int(), 200u);
  Client busy(port());
  busy.send("GET /held HTTP/1.1\r\nHost: localhost\r\n\r\n");
  held_arrived_.get_future().wait();
  Client streaming(port());
  streaming.send("GET /endless HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(streaming.receive_head(), 200u);

  shutdown_.cancel();
  force_.cancel();  // changes nothing once the shutdown was seen
  // Within the grace period new connections are still served.
  EXPECT_EQ(Client(port()).request("GET", "/hello").body(), "hello");
  served_in_grace.set_value();
  // Then the idle connection and the stream close, the listener goes, and
  // the request in progress is still answered.
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(eventually([&] { return streams_ended_.load() == 1; }));
  EXPECT_TRUE(eventually([&] {
    try {
      Client refused(port());
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }));
  EXPECT_FALSE(serving_->finished());
  release_held_.set_value();
  const auto answer = busy.receive();
  EXPECT_EQ(answer.body(), "released");
  EXPECT_FALSE(answer.keep_alive());
  EXPECT_TRUE(busy.closed_by_server());
  EXPECT_TRUE(serving_->join_for(2s));
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(events, (std::vector<StopSignal::Event>{StopSignal::Event::shutdown_seen, StopSignal::Event::grace_over}));
}

TEST_F(ServerTest, ForceTokenStopsWithoutGrace) {
  std::atomic<bool> forced{false};
  start(std::chrono::hours(1), [&](StopSignal::Event event) { forced = event == StopSignal::Event::force_seen; });
  Client idle(port());
  EXPECT_EQ(idle.request("GET", "/hello").result_int(), 200u);
  force_.cancel();
  EXPECT_TRUE(serving_->join_for(2s));
  EXPECT_TRUE(forced.load());
  EXPECT_TRUE(idle.closed_by_server());
}

TEST_F(ServerTest, StopWithNothingOpenEndsAtOnce) {
  start(0ms);
  shutdown_.cancel();
  EXPECT_TRUE(serving_->join_for(2s));
}

struct BadRequestCase {
  std::string name;
  std::string bytes;
  std::vector<unsigned> answers;  // statuses answered before the server closes
};

class ServerBadRequests : public ServerTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(ServerBadRequests, AreAnsweredOrTimedOutAndClosed) {
  const auto& c = GetParam();
  start();
  Client client(port());
  client.send(c.bytes);
  for (const unsigned status : c.answers) EXPECT_EQ(client.receive().result_int(), status);
  EXPECT_TRUE(client.closed_by_server());
  // The server goes on serving others.
  EXPECT_EQ(Client(port()).request("GET", "/hello").result_int(), 200u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerBadRequests,
    ::testing::Values(
        BadRequestCase{"MalformedRequestLine", "GET\r\n\r\n", {400}},
        BadRequestCase{"NoVersion", "GET /hello\r\nHost: localhost\r\n\r\n", {400}},
        BadRequestCase{"BadVersion", "GET /hello HTTP/9\r\nHost: localhost\r\n\r\n", {400}},
        BadRequestCase{"TwoDigitMinorVersion", "GET /hello HTTP/1.10\r\nHost: localhost\r\n\r\n", {400}},
        BadRequestCase{"LinesEndedWithoutCarriageReturn", "GET /hello HTTP/1.2\nHost: localhost\n\n", {400}},
        BadRequestCase{"OversizedHeader", "GET /hello HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n",
                       {400}},
        BadRequestCase{"BadContentLength", "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: abc\r\n\r\n", {400}},
        // Without a length the body is no body: its bytes are read as the next request.
        BadRequestCase{"BodyWithoutLength", "POST /echo HTTP/1.1\r\nHost: localhost\r\n\r\nhello world\r\n\r\n", {200, 400}},
        BadRequestCase{"OversizedBody", "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n", {413}},
        BadRequestCase{"Garbage", "\x00\x01\xff\xfe garbage\r\n\r\n"s, {400}},
        // The start of a TLS handshake: refused at once, with no line end to wait for.
        BadRequestCase{"GarbageWithoutALineEnd", "\x16\x03\x01\x02\x00\x01\x00"s, {400}},
        BadRequestCase{"BadTargetWithoutALineEnd", "GET /he\x01lo HTTP/1.1"s, {400}},
        // The body's length is known only when its last coding is chunked.
        BadRequestCase{"FinalCodingNotChunked", "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n",
                       {400}},
        BadRequestCase{"ChunkedThenGzip",
                       "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked, gzip\r\n\r\n4\r\nping\r\n0\r\n\r\n",
                       {400}},
        BadRequestCase{"GzipWithLength",
                       "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\nContent-Length: 4\r\n\r\nping", {400}},
        BadRequestCase{"ChunkedWithLength",
                       "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nping\r\n0\r\n\r\n",
                       {400}},
        // Refused from the head: the final answer comes at once, no 100 Continue first.
        BadRequestCase{"ExpectsContinueForAnOversizedBody",
                       "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n", {413}},
        BadRequestCase{"ExpectsContinueWithAnUnknownCoding",
                       "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\nExpect: 100-continue\r\n\r\n", {400}},
        // Never sends a byte: closed after the read time-out like one that stalls.
        BadRequestCase{"SendsNothing", "", {}},
        BadRequestCase{"SendsOnlyEmptyLines", "\r\n\r\n\r", {}},
        // Stalls mid-request: timed out and closed without an answer.
        BadRequestCase{"StallsInHeader", "GET /hello HTTP/1.1\r\nHost: localhost\r\n", {}},
        BadRequestCase{"StallsInBody", "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc", {}}),
    [](const auto& info) { return info.param.name; });

struct FramingCase {
  std::string name;
  std::string request;  // a POST /count with the body "ping", followed on its connection by one more
  unsigned status;      // 200: both run; else the first is refused, neither runs and the connection closes
};

class ServerFraming : public ServerTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(ServerFraming, ReadsTheBodyOrRefusesTheRequestAndWhatFollowsIt) {
  const auto& c = GetParam();
  start();
  Client client(port());
  client.send(c.request + "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  const auto first = client.receive();
  EXPECT_EQ(first.result_int(), c.status);
  if (c.status == 200) {
    EXPECT_EQ(first.body(), "ping");
    EXPECT_EQ(client.receive().result_int(), 200u);
    EXPECT_EQ(counted_.load(), 2);
  } else {
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_EQ(counted_.load(), 0);
  }
}

const std::string counted_head = "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string chunked_ping = "4\r\nping\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerFraming,
    ::testing::Values(
        FramingCase{"Chunked", counted_head + "Transfer-Encoding: chunked\r\n\r\n4\r\nping\r\n0\r\nX-Sum: 1\r\n\r\n",
                    200},
        FramingCase{"ChunkedInAnyCaseAmongEmptyElements",
                    counted_head + "Transfer-Encoding: , Chunked ,\r\n\r\n" + chunked_ping, 200},
        FramingCase{"ChunkExtensions",
                    counted_head +
                        "Transfer-Encoding: chunked\r\n\r\n4;a=\"x y\t\\\"\x80\";b=c\r\nping\r\n0;end\r\n\r\n",
                    200},
        // A control byte in a quoted value: a reader that ends lines at LF alone would read the rest otherwise.
        FramingCase{"LineFeedInAChunkExtension",
                    counted_head + "Transfer-Encoding: chunked\r\n\r\n4;a=\"x\ny\"\r\nping\r\n0\r\n\r\n", 400},
        FramingCase{"NulInTheLastChunksExtension",
                    counted_head + "Transfer-Encoding: chunked\r\n\r\n4\r\nping\r\n0;a=\"\0\"\r\n\r\n"s, 400},
        FramingCase{"DeleteInAChunkExtension",
                    counted_head + "Transfer-Encoding: chunked\r\n\r\n4;a=\"\x7f\"\r\nping\r\n0\r\n\r\n", 400},
        // A client may end a body with one more line end.
        FramingCase{"EmptyLineAfterTheBody", counted_head + "Content-Length: 4\r\n\r\nping\r\n", 200},
        FramingCase{"LaterMinorVersion",
                    "POST /count HTTP/1.2\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nping", 200},
        FramingCase{"Http10WithLength",
                    "POST /count HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\nping", 200},
        FramingCase{"Http10WithTransferEncoding",
                    "POST /count HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        chunked_ping,
                    400},
        FramingCase{"CodingsWithoutComma", counted_head + "Transfer-Encoding: chunked x\r\n\r\n" + chunked_ping, 400},
        FramingCase{"CodingParameterWithoutValue",
                    counted_head + "Transfer-Encoding: chunked;x\r\n\r\n" + chunked_ping, 400},
        FramingCase{"TransferEncodingFolded",
                    counted_head + "Transfer-Encoding: chunked\r\n gzip\r\n\r\n" + chunked_ping, 400},
        FramingCase{"OtherFieldFolded", counted_head + "X-Note: a\r\n\tb\r\nContent-Length: 4\r\n\r\nping", 400},
        FramingCase{"UnknownCodingBeforeChunked",
                    counted_head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked_ping, 501},
        FramingCase{"UnknownCodingInAnEarlierField",
                    counted_head + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_ping, 501},
        FramingCase{"TrailerLargerThanAHead",
                    counted_head + "Transfer-Encoding: chunked\r\n\r\n4\r\nping\r\n0\r\nX-Big: " +
                        std::string(2000, 'a') + "\r\n\r\n",
                    400}),
    [](const auto& info) { return info.param.name; });

struct LineInPiecesCase {
  std::string name;
  std::vector<std::string> pieces;  // a GET /version, one write each
  unsigned status;                  // 200: served as HTTP/1.1; else refused and closed
};

// The first piece comes behind a whole request, in its write: the server
// holds it alone when it starts reading the request, whatever the machine's speed.
class ServerRequestLineInPieces : public ServerTest, public ::testing::WithParamInterface<LineInPiecesCase> {
 protected:
  // The later pieces come as fast as the test thread sends them.
  ServerRequestLineInPieces() { limits_.read_timeout = 1min; }
};

TEST_P(ServerRequestLineInPieces, JudgesTheVersionOnceTheLineIsWhole) {
  const auto& c = GetParam();
  start();
  Client client(port());
  client.send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n" + c.pieces.front());
  EXPECT_EQ(client.receive().body(), "hello");
  for (auto piece = c.pieces.begin() + 1; piece != c.pieces.end(); ++piece) client.send(*piece);
  const auto answer = client.receive();
  EXPECT_EQ(answer.result_int(), c.status);
  if (c.status == 200) {
    EXPECT_EQ(answer.body(), "HTTP/1.1");
  } else {
    EXPECT_TRUE(client.closed_by_server());
  }
}

std::vector<std::string> byte_by_byte(std::string_view text) {
  std::vector<std::string> pieces;
  for (const char byte : text) pieces.emplace_back(1, byte);
  return pieces;
}

const std::string version_fields = "Host: localhost\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerRequestLineInPieces,
    ::testing::Values(
        LineInPiecesCase{"LaterMinorThenLineEnd", {"GET /version HTTP/1.9", "\r\n" + version_fields}, 200},
        LineInPiecesCase{"LaterMinorThenLineFeed", {"GET /version HTTP/1.9\r", "\n" + version_fields}, 200},
        LineInPiecesCase{"MinorDigitLater", {"GET /version HTTP/1.", "9\r\n" + version_fields}, 200},
        LineInPiecesCase{"LaterMinorByteByByte", byte_by_byte("GET /version HTTP/1.9\r\n" + version_fields), 200},
        LineInPiecesCase{"TwoDigitMinorThenLineEnd", {"GET /version HTTP/1.10", "\r\n\r\n"}, 400},
        LineInPiecesCase{"SecondMinorDigitLater", {"GET /version HTTP/1.1", "0\r\n\r\n"}, 400},
        LineInPiecesCase{"TwoDigitMinorByteByByte", byte_by_byte("GET /version HTTP/1.10\r\n\r\n"), 400},
        LineInPiecesCase{"Major2ThenLineEnd", {"GET /version HTTP/2.0", "\r\n\r\n"}, 400},
        LineInPiecesCase{"Major0ThenLineEnd", {"GET /version HTTP/0.9", "\r\n\r\n"}, 400}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  limits_.read_timeout = 1min;  // the body waits for the 100 Continue's round trip, however long it takes
  start();
  Client client(port());
  client.send("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.receive().result_int(), 100u);
  client.send("ping");
  EXPECT_EQ(client.receive().body(), "ping");
  // Without a body to wait for, and from an HTTP/1.0 client, the final answer comes alone.
  EXPECT_EQ(client.request("GET", "/hello", "Expect: 100-continue\r\n").result_int(), 200u);
  client.send("POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\nping");
  const auto old = client.receive();
  EXPECT_EQ(old.result_int(), 200u);
  EXPECT_EQ(old.body(), "ping");
}

TEST_F(ServerTest, AbsoluteFormTargetsAreServedByTheirPathAndQuery) {
  start();
  Client client(port());
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1/hello", 200, "hello"},
      {"HTTPS://LocalHost:8443/hello?a=b", 200, "hello"},
      // The target names the host, whatever the Host field says.
      {"http://localhost", 200, "/ localhost"},
      {"http://app.localhost:8080?a=%20b", 200, "/?a=%20b app.localhost:8080"},
      {"http://localhost/nowhere", 404, ""},
      {"http://user@example.com/hello", 400, ""},
      {"http://localhost#x/hello", 400, ""},
      {"http://:80/hello", 400, ""},
      {"http:///hello", 400, ""},
      {"ftp://example.com/hello", 400, ""},
      {"example.com:443", 400, ""},  // authority form
      {"*", 400, ""},                // asterisk form
  };
  for (const auto& c : cases) {
    const auto response = client.request("GET", c.target);
    EXPECT_EQ(response.result_int(), c.status) << c.target;
    if (c.status != 400) EXPECT_EQ(response.body(), c.body) << c.target;
  }
}

// GET /count counts as POST /count does.
class ServerHostTest : public ServerTest {
 protected:
  ServerHostTest() {
    router_.get("/count", [this](const Request&) {
      ++counted_;
      return Response::text(200, "counted");
    });
  }

  // A new connection's answer to `head` (request line and fields) without a body.
  bhttp::response<bhttp::string_body> answer(const std::string& head) {
    Client client(port());
    client.send(head + "Content-Length: 0\r\n\r\n");
    auto response = client.receive();
    if (response.result_int() != 200) EXPECT_TRUE(client.closed_by_server()) << head;
    return response;
  }
};

TEST_F(ServerHostTest, ARequestWithoutOneValidHostIsRefusedAndNothingAfterItRuns) {
  start();
  const std::string next = "POST /count HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
  const std::string heads[] = {
      "POST /count HTTP/1.1\r\n",
      "POST /count HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n",
      "POST /count HTTP/1.0\r\nHost: localhost\r\nhost: 127.0.0.1\r\n",
      "POST /count HTTP/1.1\r\nHost: a b/c\r\n",
      "POST /count HTTP/1.1\r\nHost: u@localhost\r\n",
      "POST /count HTTP/1.1\r\nHost: localhost:80x\r\n",
      "POST /count HTTP/1.1\r\nHost: [::1\r\n",
      // An absolute-form target's authority stands for Host, which must be sent all the same.
      "POST http://localhost/count HTTP/1.1\r\n",
      "POST http://localhost/count HTTP/1.1\r\nHost: a b\r\n",
  };
  for (const auto& head : heads) {
    SCOPED_TRACE(head);
    Client client(port());
    client.send(head + "Content-Length: 0\r\n\r\n" + next);
    const auto response = client.receive();
    EXPECT_EQ(response.result_int(), 400u);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_EQ(counted_.load(), 0);
  // HTTP/1.0 may leave Host out.
  EXPECT_EQ(answer("POST /count HTTP/1.0\r\n").result_int(), 200u);
  EXPECT_EQ(counted_.load(), 1);
}

struct HostCase {
  std::string head;
  unsigned status;
};

TEST_F(ServerHostTest, OnALoopbackAddressOnlyRequestsForALoopbackHostAreServed) {
  start();
  const HostCase cases[] = {
      {"POST /count HTTP/1.1\r\nHost: localhost\r\n", 200},
      {"POST /count HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n", 200},
      {"POST /count HTTP/1.1\r\nHost: [::1]:8080\r\n", 200},
      {"GET /count HTTP/1.1\r\nHost: Foo.LocalHost.\r\n", 200},
      {"GET http://localhost:8080/count HTTP/1.1\r\nHost: evil.example\r\n", 200},
      {"GET /count HTTP/1.0\r\n", 200},
      // A page whose name was made to resolve to 127.0.0.1.
      {"POST /count HTTP/1.1\r\nHost: evil.example:8080\r\nOrigin: http://evil.example:8080\r\n", 421},
      {"GET /count HTTP/1.1\r\nHost: evil.example:8080\r\n", 421},
      {"GET /count HTTP/1.0\r\nHost: localhost.evil.example\r\n", 421},
      {"GET /count HTTP/1.1\r\nHost: 10.0.0.1\r\n", 421},
      // Names, though they begin like an IPv4 address.
      {"GET /count HTTP/1.1\r\nHost: 10.0.0.5.nip.io\r\n", 421},
      {"GET /count HTTP/1.1\r\nHost: 10.0.0.5.nip.io:8080\r\n", 421},
      {"GET /count HTTP/1.1\r\nHost: 1.2.3.4a\r\n", 421},
      {"GET /count HTTP/1.1\r\nHost: 192.168.1.5.\r\n", 421},
      {"GET http://10.0.0.5.nip.io/count HTTP/1.1\r\nHost: localhost\r\n", 421},
      {"GET http://127.0.0.1.nip.io/count HTTP/1.1\r\nHost: localhost\r\n", 421},
      {"GET /count HTTP/1.1\r\nHost: \r\n", 421},
      {"GET http://evil.example/count HTTP/1.1\r\nHost: localhost\r\n", 421},
  };
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto response = answer(c.head);
    EXPECT_EQ(response.result_int(), c.status);
    if (c.status == 200) {
      ++served;
    } else {
      EXPECT_EQ(response[bhttp::field::content_type], "text/plain; charset=utf-8");
      EXPECT_NE(response.body().find("loopback"), std::string::npos);
      EXPECT_FALSE(response.keep_alive());
    }
  }
  EXPECT_EQ(counted_.load(), served);
  // The answer to a HEAD is its head alone, a refusal's too.
  Client head(port());
  head.send("HEAD /count HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_EQ(head.receive(true).result_int(), 421u);
  EXPECT_TRUE(head.closed_by_server());
}

TEST_F(ServerHostTest, OnAnyOtherAddressAnyHostIsServed) {
  address_ = "0.0.0.0:0";
  start();
  EXPECT_EQ(answer("POST /count HTTP/1.1\r\nHost: evil.example:8080\r\nOrigin: http://evil.example:8080\r\n")
                .result_int(),
            200u);
  EXPECT_EQ(answer("GET http://evil.example/count HTTP/1.1\r\nHost: localhost\r\n").result_int(), 200u);
  // Names that begin like an IPv4 address.
  for (const char* host : {"10.0.0.5.nip.io", "10.0.0.5.nip.io:8080", "1.2.3.4a", "192.168.1.5."}) {
    EXPECT_EQ(answer(fmt::format("GET /count HTTP/1.1\r\nHost: {}\r\n", host)).result_int(), 200u) << host;
    EXPECT_EQ(answer(fmt::format("GET http://{}/count HTTP/1.1\r\nHost: a\r\n", host)).result_int(), 200u) << host;
  }
  // The Host field's rules hold on every address.
  EXPECT_EQ(answer("GET /count HTTP/1.1\r\nHost: a\r\nHost: a\r\n").result_int(), 400u);
  EXPECT_EQ(counted_.load(), 10);
}

TEST_F(ServerTest, KeptAliveConnectionWaitsTheIdleTimeoutNotTheReadTimeout) {
  start();
  Client client(port());
  EXPECT_EQ(client.request("GET", "/hello").result_int(), 200u);
  std::this_thread::sleep_for(3 * limits_.read_timeout);
  EXPECT_EQ(client.request("GET", "/hello").result_int(), 200u);
}

TEST_F(ServerTest, IdleConnectionIsClosedAfterItsTimeout) {
  limits_.idle_timeout = 100ms;
  start();
  Client client(port());
  EXPECT_EQ(client.request("GET", "/hello").result_int(), 200u);
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerTest, CrossSitePostsAreRefusedWhenTheRouterSaysSo) {
  router_ = Router({.refuse_cross_site_posts = true});
  router_.post("/echo", [](const Request& request) { return Response::text(200, request.body); });
  start();
  Client client(port());
  auto same = client.request("POST", "/echo", fmt::format("Origin: http://127.0.0.1:{}\r\n", port()), "ok");
  EXPECT_EQ(same.result_int(), 200u);
  EXPECT_EQ(same.body(), "ok");
  auto other = client.request("POST", "/echo", "Origin: http://evil.example\r\n", "ok");
  EXPECT_EQ(other.result_int(), 403u);
  EXPECT_EQ(other.body(), "");
  auto fetch = client.request("POST", "/echo", "Sec-Fetch-Site: cross-site\r\n", "ok");
  EXPECT_EQ(fetch.result_int(), 403u);
  auto plain = client.request("POST", "/echo", "", "ok");
  EXPECT_EQ(plain.result_int(), 200u);
}

TEST_F(ServerTest, ATrailerNeverChangesTheRequest) {
  router_ = Router({.refuse_cross_site_posts = true});
  router_.post("/fields", [](const Request& request) {
    std::string fields;
    for (const auto& [name, value] : request.headers.entries()) fields += name + ": " + value + "\n";
    return Response::text(200, fields + request.body);
  });
  start();
  Client client(port());
  const std::string head = fmt::format(
      "POST /fields HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n"
      "Transfer-Encoding: chunked\r\n\r\n",
      port());
  client.send(head +
              "2\r\nok\r\n0\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\nHost: evil.example\r\n"
              "Connection: close\r\n\r\n");
  const auto answer = client.receive();
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_EQ(answer.body(),
            fmt::format("host: 127.0.0.1:{0}\norigin: http://127.0.0.1:{0}\ntransfer-encoding: chunked\nok", port()));
  EXPECT_TRUE(answer.keep_alive());
  EXPECT_EQ(client.request("GET", "/fields").result_int(), 405u);
}

TEST_F(ServerTest, DeferredWorkRunsOffTheConnectionsWithinItsBounds) {
  const auto handler_thread = runtime::make_blocking_threads(1);
  router_ = Router({.handler_executor = handler_thread->get_executor(), .start_within = 300ms});
  router_.get("/hello", [](const Request&) { return Response::text(200, "hello"); });
  std::promise<void> change_started, release_change, release_read;
  std::atomic<int> reads{0};
  router_.post("/change", [&](const Request&) -> Answer {
    return Deferred{[&] {
      change_started.set_value();
      release_change.get_future().wait();
      return Response::text(200, "changed");
    }};
  });
  router_.get("/read", [&](const Request&) -> Answer {
    return Deferred{[&] {
      ++reads;
      return Response::text(200, "read");
    }};
  });
  router_.get("/slow-read", [&](const Request&) -> Answer {
    return Deferred{[&] {
                      release_read.get_future().wait();
                      return Response::text(200, "late");
                    },
                    200ms};
  });
  start();

  // The only handler thread is busy with a change that takes its time.
  Client changer(port());
  changer.send(fmt::format("POST /change HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 0\r\n\r\n", port()));
  change_started.get_future().wait();
  Client client(port());
  EXPECT_EQ(client.request("GET", "/hello").body(), "hello");
  EXPECT_EQ(client.request("GET", "/nowhere").result_int(), 404u);
  auto queued = client.request("GET", "/read");
  EXPECT_EQ(queued.result_int(), 503u);
  EXPECT_EQ(queued.body(), "No handler was free within 300ms");

  // A started change is awaited past every bound, and the queued read never ran.
  release_change.set_value();
  auto changed = changer.receive();
  EXPECT_EQ(changed.result_int(), 200u);
  EXPECT_EQ(changed.body(), "changed");
  EXPECT_EQ(client.request("GET", "/read").body(), "read");
  EXPECT_EQ(reads.load(), 1);

  // A read that runs past its own bound is answered 503; its late answer is dropped.
  auto slow = client.request("GET", "/slow-read");
  EXPECT_EQ(slow.result_int(), 503u);
  EXPECT_EQ(slow.body(), "No answer within 200ms");
  release_read.set_value();
  EXPECT_EQ(client.request("GET", "/read").body(), "read");
}

TEST(ServerBind, AddressErrors) {
  runtime::Runtime runtime(2);
  const auto router = std::make_shared<const Router>();
  const auto bind_error = [&](std::string address) -> std::string {
    try {
      runtime::block_on(runtime, Server::bind(runtime.executor(), address, router));
    } catch (const BindError& error) {
      return error.what();
    }
    return "bound";
  };
  EXPECT_EQ(bind_error("127.0.0.1"), "invalid socket address");
  EXPECT_EQ(bind_error("127.0.0.1:99999"), "invalid socket address");
  EXPECT_EQ(bind_error("[::1]:0"), "bound");
  EXPECT_EQ(bind_error("localhost:0"), "bound");
  EXPECT_NE(bind_error("no-such-host.invalid:80"), "bound");
  // The same address twice: the second bind fails with the system's error.
  const auto first = runtime::block_on(runtime, Server::bind(runtime.executor(), "127.0.0.1:0", router));
  EXPECT_NE(bind_error(fmt::format("127.0.0.1:{}", first->port())), "bound");
}

}  // namespace
}  // namespace tavrin::http
