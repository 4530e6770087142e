// Every Asio header includes this one first; see ../../asio.hpp.
#error "src/session/core must not include Asio"
