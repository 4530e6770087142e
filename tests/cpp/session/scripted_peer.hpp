// A loopback server that speaks the server side of the protocol and
// misbehaves on cue. The test thread drives it step by step; every step is
// bounded by a time-out, so a session that hangs fails the test quickly.
#pragma once

#include "proto/tag.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::session::testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::byte>;

inline constexpr auto kStepTimeout = 3s;

// A client frame as the peer read it.
struct ClientFrame {
    std::uint32_t opcode = 0;
    proto::Tag tag = 0;
    Bytes body;

    // The body as protocol strings (auth: method, org, user, pwd; query:
    // sql, guid text; cancel: guid text).
    std::vector<std::string> strings() const;
};

inline constexpr std::uint32_t kAuth = 3, kQuery = 11, kCancel = 12, kPing = 0xFFFE;

// Server frames, built from their parts.
Bytes server_frame(std::uint32_t opcode, proto::Tag tag, const Bytes& body);
Bytes challenge(proto::Tag tag);
Bytes auth_success(proto::Tag tag);
Bytes error_message(proto::Tag tag);
Bytes pong(proto::Tag tag);
Bytes cancel_result(proto::Tag tag, bool canceled);
// A query result whose parts are all errors with these codes and texts.
struct ErrorPart {
    std::uint32_t code;
    std::string text;
};
Bytes error_result(proto::Tag tag, const std::vector<ErrorPart>& parts);

class PeerConnection {
  public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;
    ~PeerConnection();

    bool send(const Bytes& bytes);
    // The next frame, or nullopt on time-out or end of stream.
    std::optional<ClientFrame> read_frame(std::chrono::milliseconds timeout = kStepTimeout);
    // The next frame that is not a ping (pings are answered with pongs when
    // answer_pings is set, or skipped).
    std::optional<ClientFrame> expect(std::uint32_t opcode,
                                      std::chrono::milliseconds timeout = kStepTimeout);
    // Challenge, the client's auth reply, success under the same tag; returns
    // the auth frame.
    std::optional<ClientFrame> handshake(proto::Tag tag = 77);
    // True once the client closed the connection; frames that arrive first
    // are collected in seen.
    bool wait_closed(std::vector<ClientFrame>& seen,
                     std::chrono::milliseconds timeout = kStepTimeout);
    void close();

    bool answer_pings = true;

  private:
    bool read_exact(std::byte* out, std::size_t n, std::chrono::steady_clock::time_point deadline);
    int fd_;
};

class ScriptedPeer {
  public:
    ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    ~ScriptedPeer();

    // "127.0.0.1:port"
    std::string address() const;
    std::unique_ptr<PeerConnection> accept(std::chrono::milliseconds timeout = kStepTimeout);
    // True if a client connected within the time (the connection is dropped).
    bool has_pending_connection(std::chrono::milliseconds timeout);

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

// An address on which nothing listens: connecting is refused at once.
std::string refused_address();

}  // namespace vorn::session::testing
