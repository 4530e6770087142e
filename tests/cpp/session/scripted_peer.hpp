// A loopback server that speaks the server side of the protocol and
// misbehaves on cue. The test thread drives it step by step; every step is
// bounded by a time-out, so a session that hangs fails the test quickly.
#pragma once

#include "frame_builders.hpp"
#include "proto/opcode.hpp"
#include "proto/tag.hpp"
#include "scaled_bound.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::session::testing {

using namespace std::chrono_literals;
using proto::Opcode;
using proto::testing::Bytes;

inline constexpr auto kStepTimeout = test::bound(3s);

// A client frame as the peer read it.
struct ClientFrame {
    Opcode opcode{};
    proto::Tag tag = 0;
    Bytes body;

    // The body as protocol strings (auth: method, org, user, pwd; query:
    // sql, guid text; cancel: guid text).
    std::vector<std::string> strings() const;
};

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
    std::optional<ClientFrame> expect(Opcode opcode,
                                      std::chrono::milliseconds timeout = kStepTimeout);
    // Challenge, the client's auth reply (the built-in method and three
    // credentials, under the challenge's tag), success under the same tag;
    // returns the auth frame.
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
    // The next connection, once the peer played its side of the handshake;
    // nullptr if a step failed or timed out.
    std::unique_ptr<PeerConnection> accept_authenticated();
    // True if a client connected within the time (the connection is dropped).
    bool has_pending_connection(std::chrono::milliseconds timeout);

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

// An address on which nothing listens: connecting is refused at once.
std::string refused_address();

}  // namespace vorn::session::testing
