/*
 * Builds AsgiRequest objects by evaluating Python constructor calls and checks the C++ copy they
 * hold. Every field is kept verbatim: method case, percent escapes, duplicate and mixed-case
 * headers, embedded NUL bytes. Byte strings are accepted as bytes, bytearray or lists of ints, and
 * str arguments are stored as UTF-8. The fixture registers the class in a fresh module and keeps
 * it under its Python name for the evaluated expressions. asgi_request_of yields null for any
 * object that is not an AsgiRequest.
 */
#include <gtest/gtest.h>

#include "support/python_interpreter.hpp"
#include "types/dashboard/asgi_request.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class AsgiRequestTest : public ::testing::Test {
 protected:
  AsgiRequestTest() {
    // reinterpret_steal takes ownership of the new reference returned by PyModule_New.
    py::module_ m = py::reinterpret_steal<py::module_>(PyModule_New("asgi_request_test"));
    register_asgi_request_class(m);
    names["AsgiRequest"] = m.attr("AsgiRequest");
  }

  AsgiRequest make(const char* arguments) {
    // The request struct is copied out so the result outlives the temporary Python object.
    py::object obj = py::eval(std::string("AsgiRequest(") + arguments + ")", py::globals(), names);
    const AsgiRequest* request = asgi_request_of(obj);
    if (!request) throw std::runtime_error("not an AsgiRequest");
    return *request;
  }

  // Declared before names, so the GIL is taken before the dict is built and is still held when the
  // dict is destroyed, since members are destroyed in reverse order.
  pybind11::gil_scoped_acquire gil = test_support::python();
  py::dict names;
};

TEST_F(AsgiRequestTest, KeepsEveryArgumentAsGiven) {
  const AsgiRequest request = make(
      "'gEt', '/Jobs/%41%2f', 'a=1&A=%20&a=2', "
      "[(b'X-Dup', b'1'), (b'content-type', b'text/html'), (b'x-dup', b'2'), (b'X-Dup', b'1')], "
      "b'\\x00body\\xff', '/mount/'");
  EXPECT_EQ(request.method, "gEt");
  EXPECT_EQ(request.path, "/Jobs/%41%2f");
  EXPECT_EQ(request.query_string, "a=1&A=%20&a=2");
  EXPECT_EQ(request.headers,
            (Headers{{"X-Dup", "1"}, {"content-type", "text/html"}, {"x-dup", "2"}, {"X-Dup", "1"}}));
  // The explicit length 6 keeps the leading NUL, which would otherwise end the literal.
  EXPECT_EQ(request.body, std::string("\0body\xff", 6));
  EXPECT_EQ(request.base_path, "/mount/");
}

TEST_F(AsgiRequestTest, TakesByteStringsInEveryForm) {
  const AsgiRequest request =
      make("path='/', method='POST', query_string='', headers=((bytearray(b'k'), [118, 0, 255]),), body=[1, 2, 255]");
  EXPECT_EQ(request.headers, (Headers{{"k", std::string("v\0\xff", 3)}}));
  EXPECT_EQ(request.body, "\x01\x02\xff");
  EXPECT_EQ(request.base_path, "");
}

TEST_F(AsgiRequestTest, TextIsUtf8) {
  const AsgiRequest request = make("'GET', '/caf\\u00e9', 'q=\\u2603', [], bytearray()");
  EXPECT_EQ(request.path, "/caf\xc3\xa9");
  EXPECT_EQ(request.query_string, "q=\xe2\x98\x83");
  EXPECT_TRUE(request.headers.empty());
  EXPECT_TRUE(request.body.empty());
}

TEST_F(AsgiRequestTest, OtherObjectsCarryNoRequest) { EXPECT_EQ(asgi_request_of(py::str("GET")), nullptr); }

}  // namespace
}  // namespace tavrin::types
