// On the include path of src/session/core only: the session's decisions are
// plain C++, and what runs them on sockets lives in src/session/net.
#error "src/session/core must not include Asio"
