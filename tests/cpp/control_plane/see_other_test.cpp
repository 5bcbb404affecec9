/*
 * Checks that see_other returns a bodiless 303 carrying only a Location header when the target is
 * a valid header value, and a 400 with no headers otherwise.
 */
#include <gtest/gtest.h>

#include "control_plane/see_other.hpp"

namespace tavrin::control_plane {
namespace {

TEST(SeeOtherTest, RedirectsToValidHeaderValuesOnly) {
  // A tab and bytes of 128 and above are allowed in a header value.
  const http::Response fine = see_other("/queues/a\tb\xC3\xA9");
  EXPECT_EQ(fine.status, 303u);
  EXPECT_EQ(fine.headers.entries().size(), 1u);
  EXPECT_EQ(fine.headers.get("Location"), "/queues/a\tb\xC3\xA9");
  EXPECT_EQ(fine.body, "");
  // A newline, DEL and NUL are refused. The NUL case needs the explicit length of 4, or the string
  // would stop at the NUL.
  for (const std::string bad : {std::string("/a\nb"), std::string("/a\x7F"), std::string("/a\0b", 4)}) {
    const http::Response refused = see_other(bad);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_TRUE(refused.headers.empty());
  }
}

}  // namespace
}  // namespace tavrin::control_plane
