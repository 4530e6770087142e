/*
 * Plays the server's side of the protocol over loopback TCP for the session tests. ScriptedPeer
 * listens on a port the kernel picks and hands out one PeerConnection per accepted socket, which
 * the test thread then uses to send frames and read the client's frames. Every wait first polls
 * the socket against a deadline, so a silent or stalled client makes a step return false, nullptr
 * or nullopt instead of blocking. read_frame reads a header and then its body under one deadline,
 * and expect, handshake and wait_closed are built on it.
 */
#include "scripted_peer.hpp"

#include "proto/frame_header.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace vorn::session::testing {

using proto::testing::auth_challenge_frame;
using proto::testing::auth_success_frame;
using proto::testing::pong_frame;

namespace {

// Reads four bytes with p[0] as the least significant, so the bytes 03 00 00 00 give 3.
std::uint32_t get_u32(const std::byte* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint32_t>(p[i]);
    return v;
}

// Returns 0 once the deadline has passed without calling poll, otherwise poll's result: above 0
// when ready, 0 on time-out, -1 on error. Callers treat anything up to 0 as failure.
int wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count()));
}

}  // namespace

// The body is a run of strings, each a four-byte length and then that many bytes. For example, 03
// 00 00 00 'o' 'r' 'g' gives {"org"}. A string whose length runs past the body, and fewer than
// four trailing bytes, end the list without an error.
std::vector<std::string> ClientFrame::strings() const {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 4 <= body.size()) {
        const std::uint32_t n = get_u32(body.data() + at);
        at += 4;
        if (at + n > body.size()) break;
        out.emplace_back(reinterpret_cast<const char*>(body.data() + at), n);
        at += n;
    }
    return out;
}

PeerConnection::~PeerConnection() {
    close();
}

void PeerConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// MSG_NOSIGNAL turns a closed client into a failed send instead of a SIGPIPE. MSG_DONTWAIT, after
// poll reports the socket writable, keeps one call from blocking past the deadline. An empty
// buffer returns true at once.
bool PeerConnection::send(const Bytes& bytes) {
    // A client that stops reading fails the step instead of blocking it.
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    std::size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
        if (wait_fd(fd_, POLLOUT, deadline) <= 0) return false;
        const auto n =
            ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return at == bytes.size();
}

// A recv of 0 means the client ended the stream before n bytes came, and counts as failure.
bool PeerConnection::read_exact(std::byte* out, std::size_t n,
                                std::chrono::steady_clock::time_point deadline) {
    std::size_t at = 0;
    while (at < n) {
        if (wait_fd(fd_, POLLIN, deadline) <= 0) return false;
        const auto got = ::recv(fd_, out + at, n - at, 0);
        if (got <= 0) return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

// The header and the body share one deadline, so the whole frame must arrive within the timeout. A
// body length of 0 reads nothing more.
std::optional<ClientFrame> PeerConnection::read_frame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<std::byte, proto::kFrameHeaderSize> bytes;
    if (!read_exact(bytes.data(), bytes.size(), deadline)) return std::nullopt;
    const auto header = proto::FrameHeader::decode(bytes);
    ClientFrame frame{static_cast<Opcode>(header.opcode), header.tag, Bytes(header.body_length)};
    if (!read_exact(frame.body.data(), frame.body.size(), deadline)) return std::nullopt;
    return frame;
}

// Pings are skipped, and answered when answer_pings is set, unless a ping is what the caller
// expects. The first other frame must have the expected opcode; otherwise it is dropped and
// nullopt is returned. The deadline covers all frames read, and the loop stops after 1000.
std::optional<ClientFrame> PeerConnection::expect(Opcode opcode,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int i = 0; i < 1000; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, left is zero or negative, so read_frame's wait returns 0
        // at once and the step fails.
        auto frame = read_frame(left);
        if (!frame) return std::nullopt;
        if (frame->opcode == Opcode::Ping && opcode != Opcode::Ping) {
            if (answer_pings && !send(pong_frame(frame->tag))) return std::nullopt;
            continue;
        }
        if (frame->opcode != opcode) return std::nullopt;
        return frame;
    }
    return std::nullopt;
}

std::optional<ClientFrame> PeerConnection::handshake(proto::Tag tag) {
    if (!send(auth_challenge_frame(tag))) return std::nullopt;
    auto auth = read_frame();
    // The reply must be Auth under the challenge's tag. Any other frame fails the handshake
    // without a success being sent.
    if (!auth || auth->opcode != Opcode::Auth || auth->tag != tag) return std::nullopt;
    const auto fields = auth->strings();
    if (fields.size() != 4 || fields[0] != "vorn-builtin") return std::nullopt;
    if (!send(auth_success_frame(tag))) return std::nullopt;
    return auth;
}

// A one-byte MSG_PEEK tells a close apart from a pending frame without using up the frame's first
// byte. Returns false on time-out, on a frame cut short, or after 1000 frames.
bool PeerConnection::wait_closed(std::vector<ClientFrame>& seen,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int i = 0; i < 1000; ++i) {
        std::byte first;
        if (wait_fd(fd_, POLLIN, deadline) <= 0) return false;
        const auto got = ::recv(fd_, &first, 1, MSG_PEEK);
        if (got == 0) return true;
        if (got < 0) return true;  // reset counts as closed
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto frame = read_frame(left);
        if (!frame) return false;
        seen.push_back(std::move(*frame));
    }
    return false;
}

// The zeroed address has port 0, so bind takes a free port from the kernel, and getsockname then
// reads back which one it chose.
ScriptedPeer::ScriptedPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
    ::close(listener_);
}

std::string ScriptedPeer::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Polling first lets a missing client time out instead of blocking in accept.
std::unique_ptr<PeerConnection> ScriptedPeer::accept(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (wait_fd(listener_, POLLIN, deadline) <= 0) return nullptr;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return nullptr;
    return std::make_unique<PeerConnection>(fd);
}

std::unique_ptr<PeerConnection> ScriptedPeer::accept_authenticated() {
    auto conn = accept();
    if (!conn || !conn->handshake()) return nullptr;
    return conn;
}

// The accepted connection is destroyed on return, which closes its socket.
bool ScriptedPeer::has_pending_connection(std::chrono::milliseconds timeout) {
    return accept(timeout) != nullptr;
}

// Binds a free loopback port, reads its number and closes the socket without listening, so nothing
// accepts on that port.
std::string refused_address() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace vorn::session::testing
