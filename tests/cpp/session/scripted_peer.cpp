#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vorn::session::testing {

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}
void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}
void put_string(Bytes& out, const std::string& s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    for (char c : s) out.push_back(static_cast<std::byte>(c));
}
std::uint32_t get_u32(const std::byte* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint32_t>(p[i]);
    return v;
}

int wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count()));
}

}  // namespace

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

Bytes server_frame(std::uint32_t opcode, proto::Tag tag, const Bytes& body) {
    Bytes out{std::byte{1}, std::byte{0}};
    put_u32(out, opcode);
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::byte>(tag >> (8 * i)));
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes challenge(proto::Tag tag) {
    return server_frame(2, tag, {std::byte{1}});
}
Bytes auth_success(proto::Tag tag) {
    return server_frame(4, tag, {std::byte{1}});
}
Bytes error_message(proto::Tag tag) {
    return server_frame(1, tag, {std::byte{0}});
}
Bytes pong(proto::Tag tag) {
    return server_frame(0xFFFF, tag, {std::byte{1}});
}
Bytes cancel_result(proto::Tag tag, bool canceled) {
    return server_frame(13, tag, {canceled ? std::byte{1} : std::byte{0}});
}

Bytes error_result(proto::Tag tag, const std::vector<ErrorPart>& parts) {
    Bytes body;
    put_u32(body, static_cast<std::uint32_t>(parts.size()));
    for (const auto& part : parts) {
        put_u32(body, part.code);
        put_string(body, part.text);
        put_u32(body, 0);  // no columns
        put_u32(body, 0);  // no rows
        put_string(body, "0000000000000001");
        put_string(body, "record");
        put_u64(body, 5);
    }
    return server_frame(13, tag, body);
}

PeerConnection::~PeerConnection() {
    close();
}

void PeerConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool PeerConnection::send(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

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

std::optional<ClientFrame> PeerConnection::read_frame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::byte header[26];
    if (!read_exact(header, sizeof header, deadline)) return std::nullopt;
    ClientFrame frame;
    frame.opcode = get_u32(header + 2);
    for (int i = 15; i >= 0; --i) {
        frame.tag = (frame.tag << 8) | static_cast<proto::Tag>(header[6 + i]);
    }
    frame.body.resize(get_u32(header + 22));
    if (!read_exact(frame.body.data(), frame.body.size(), deadline)) return std::nullopt;
    return frame;
}

std::optional<ClientFrame> PeerConnection::expect(std::uint32_t opcode,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int i = 0; i < 1000; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto frame = read_frame(left);
        if (!frame) return std::nullopt;
        if (frame->opcode == kPing && opcode != kPing) {
            if (answer_pings && !send(pong(frame->tag))) return std::nullopt;
            continue;
        }
        if (frame->opcode != opcode) return std::nullopt;
        return frame;
    }
    return std::nullopt;
}

std::optional<ClientFrame> PeerConnection::handshake(proto::Tag tag) {
    if (!send(challenge(tag))) return std::nullopt;
    auto auth = read_frame();
    if (!auth || auth->opcode != kAuth || auth->tag != tag) return std::nullopt;
    if (!send(auth_success(tag))) return std::nullopt;
    return auth;
}

bool PeerConnection::wait_closed(std::vector<ClientFrame>& seen,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int i = 0; i < 1000; ++i) {
        std::byte header[26];
        if (wait_fd(fd_, POLLIN, deadline) <= 0) return false;
        const auto got = ::recv(fd_, header, 1, MSG_PEEK);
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

std::unique_ptr<PeerConnection> ScriptedPeer::accept(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (wait_fd(listener_, POLLIN, deadline) <= 0) return nullptr;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return nullptr;
    return std::make_unique<PeerConnection>(fd);
}

bool ScriptedPeer::has_pending_connection(std::chrono::milliseconds timeout) {
    return accept(timeout) != nullptr;
}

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
