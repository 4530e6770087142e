// The connection string vorn_driver takes as its DSN:
//   vorn://[ORG:USER:PASSWORD@]host[:port][,host2[:port]...][?option=value&...]
// Parts are percent-encoded UTF-8. Messages never quote the credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::adbc {

struct UriCredentials {
    std::string org;
    std::string user;
    std::string password;
};

struct VornUri {
    std::vector<std::string> hosts;  // as written, without the default port added
    std::optional<UriCredentials> credentials;
    std::vector<std::pair<std::string, std::string>> options;  // decoded name and text
};

// Why a string is not a connection string: a text for "malformed uri: ...".
struct UriError {
    std::string reason;
};

std::variant<VornUri, UriError> parse_vorn_uri(std::string_view text);

}  // namespace vorn::adbc
