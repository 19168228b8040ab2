/*
 * Checks the two gate helpers with no server running. hostAllowed is checked against a table of
 * Host and Origin pairs, and newToken is checked for the shape and variety of its output.
 */
#include <gtest/gtest.h>

#include "server/gate.h"

using namespace marvane::api;

TEST(Gate, HostAndOriginTable) {
  struct Case { const char* host; const char* origin; bool ok; } cases[] = {
      {"127.0.0.1:8080", "", true},
      {"127.0.0.1", "", true},
      {"localhost:1", "", true},
      {"[::1]:9000", "", true},
      {"::1", "", true},
      {"[::1]", "", true},
      {"LOCALHOST:80", "", false},          // letter case counts
      {"evil.com:80", "", false},
      {"127.0.0.2", "", false},
      {"", "", false},
      {"localhost.evil.com", "", false},
      {"127.0.0.1:80", "http://127.0.0.1:80", true},
      {"127.0.0.1:80", "http://localhost", true},
      {"127.0.0.1:80", "http://[::1]:3000", true},
      {"127.0.0.1:80", "https://evil.com", false},
      {"127.0.0.1:80", "null", false},
      {"127.0.0.1:80", "http://[::1", false},          // does not parse
      {"127.0.0.1:80", "http://localhost:abc", false}, // bad port
      {"127.0.0.1:80", "http://user@localhost:80", false},  // browsers never send user information
      {"127.0.0.1:80", "http://evil.com\\@127.0.0.1", false},
      {"127.0.0.1:80", "http://evil.com@127.0.0.1", false},
      {"127.0.0.1:80", "http://127.0.0.1/", false},          // an origin has no path
      {"127.0.0.1:80", "http://127.0.0.1:", false},
      {"127.0.0.1:80", "http://127.0.0.1:123456", false},
      {"127.0.0.1:80", "http://127.0.0.1:8080", true},
      {"127.0.0.1:80", "http://127.0.0.1.evil.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostAllowed(c.host, c.origin), c.ok) << c.host << " | " << c.origin;
}

TEST(Gate, TokenIs64LowercaseHex) {
  // Two calls must differ, and each must be exactly 64 characters drawn from 0-9 and a-f.
  std::string a = newToken(), b = newToken();
  ASSERT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}
