#include "session/net/connect_attempt.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

namespace vorn::session {
namespace {

struct AddressCase {
    const char* text;
    bool direct;       // used without a lookup
    const char* host;  // what a lookup would be asked for ("" = no colon)
    const char* port;
};

class HostAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HostAddress, IpAddressesSkipTheLookup) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_socket_address(c.text).has_value(), c.direct);
    const auto parts = split_host_port(c.text);
    if (std::string_view(c.host).empty() && std::string_view(c.port).empty()) {
        EXPECT_FALSE(parts);
        return;
    }
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, c.host);
    EXPECT_EQ(parts->second, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Session, HostAddress,
    ::testing::Values(AddressCase{"127.0.0.1:31339", true, "127.0.0.1", "31339"},
                      AddressCase{"[::1]:7000", true, "::1", "7000"},
                      AddressCase{"db1:31339", false, "db1", "31339"},
                      AddressCase{"::1", false, ":", "1"},  // unbracketed IPv6 is a name
                      AddressCase{"127.0.0.1:70000", false, "127.0.0.1", "70000"},
                      AddressCase{"127.0.0.1:+80", false, "127.0.0.1", "+80"},
                      AddressCase{"nocolon", false, "", ""}),
    [](const auto& c) { return "address_" + vorn::test::identifier(c.param.text); });

// The address parsers read C strings: the text before a NUL byte must not
// stand for the whole.
TEST(HostAddress, TextWithANulByteIsNoAddress) {
    using namespace std::string_literals;
    for (const auto& text : {"127.0.0.1\0.invalid:1"s, "127.0.0.1\0:1"s, "[::1\0]:1"s}) {
        EXPECT_FALSE(parse_socket_address(text)) << text.size();
    }
}

}  // namespace
}  // namespace vorn::session
