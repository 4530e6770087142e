// A query server for benchmarks: it answers every query from result bodies encoded
// ahead of time, so the time measured is the client's, not the server's.
//
// Usage: vorn_bench_server CATALOGUE [PORT]
//
// Listens on 127.0.0.1 (port 0 picks a free one) and prints the bound port as the
// first line of its output. It exits when its standard input reaches end of file, so
// it never outlives the process that started it.
//
// The catalogue file holds entries one after the other, each
//   u32 SQL length, SQL bytes, u64 body length, body bytes   (little-endian)
// where the body is a complete result body (part count, parts). A query whose SQL
// text is not in the catalogue gets a result with one error part.
//
// Per connection, one thread: it reads into a large buffer, answers every complete
// frame of one read, and sends all answers with one gathered write. Result bodies
// are sent from the catalogue's memory, never copied per query.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 26;
constexpr uint32_t kAuthChallenge = 2;
constexpr uint32_t kAuth = 3;
constexpr uint32_t kAuthSuccess = 4;
constexpr uint32_t kQuery = 11;
constexpr uint32_t kCancel = 12;
constexpr uint32_t kResult = 13;
constexpr uint32_t kPing = 0xFFFE;
constexpr uint32_t kPong = 0xFFFF;
constexpr size_t kReadChunk = 1 << 20;
constexpr int kMaxIov = 1024;  // IOV_MAX on Linux

const unsigned char kOne[1] = {1};

using Catalogue = std::unordered_map<std::string_view, std::string_view>;

uint32_t load_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void append_u32(std::string& out, uint32_t v) {
    unsigned char b[4];
    store_u32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// The catalogue file stays mapped for the life of the process; the map's keys and
// values point into it.
Catalogue load_catalogue(const char* path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) die(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) die("fstat");
    Catalogue cat;
    const size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) return cat;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) die("mmap");
    ::close(fd);
    const auto* p = static_cast<const unsigned char*>(map);
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 4) break;
        const size_t sql_len = load_u32(p + pos);
        pos += 4;
        if (size - pos < sql_len + 8) break;
        std::string_view sql(reinterpret_cast<const char*>(p + pos), sql_len);
        pos += sql_len;
        const uint64_t body_len = uint64_t(load_u32(p + pos)) | uint64_t(load_u32(p + pos + 4))
                                                                    << 32;
        pos += 8;
        if (size - pos < body_len || body_len > UINT32_MAX) break;
        cat[sql] = std::string_view(reinterpret_cast<const char*>(p + pos), body_len);
        pos += body_len;
    }
    if (pos != size) {
        std::fprintf(stderr, "%s: bad catalogue entry at byte %zu\n", path, pos);
        std::exit(1);
    }
    return cat;
}

// One part with code 3000 and no rows: what an unknown SQL text gets.
std::string unknown_query_body() {
    const std::string_view text = "query not in the benchmark catalogue";
    std::string body;
    append_u32(body, 1);  // parts
    append_u32(body, 3000);
    append_u32(body, static_cast<uint32_t>(text.size()));
    body.append(text);
    append_u32(body, 0);   // columns
    append_u32(body, 0);   // rows
    append_u32(body, 0);   // guid
    append_u32(body, 0);   // record name
    body.append(8, '\0');  // exec_time
    return body;
}

struct Answer {
    uint32_t opcode;
    const unsigned char* tag;  // points into the read buffer, valid for the batch
    std::string_view body;
};

class Connection {
  public:
    Connection(int fd, const Catalogue& cat, std::string_view unknown)
        : fd_(fd), cat_(cat), unknown_(unknown) {}

    void run() {
        const unsigned char challenge_tag[16] = {0x2a};
        answers_.push_back({kAuthChallenge, challenge_tag, as_view(kOne, 1)});
        if (!flush()) return;
        buf_.resize(kReadChunk * 4);
        size_t filled = 0;
        for (;;) {
            if (buf_.size() - filled < kReadChunk) buf_.resize(filled + kReadChunk);
            const ssize_t n = ::read(fd_, buf_.data() + filled, buf_.size() - filled);
            if (n <= 0) return;
            filled += static_cast<size_t>(n);
            const size_t used = answer_all(filled);
            if (!flush()) return;
            std::memmove(buf_.data(), buf_.data() + used, filled - used);
            filled -= used;
        }
    }

  private:
    static std::string_view as_view(const unsigned char* p, size_t n) {
        return {reinterpret_cast<const char*>(p), n};
    }

    // Queues an answer for every complete frame in buf_[0, filled); returns the
    // number of bytes those frames took.
    size_t answer_all(size_t filled) {
        size_t pos = 0;
        while (filled - pos >= kHeaderSize) {
            const unsigned char* h = buf_.data() + pos;
            const uint32_t opcode = load_u32(h + 2);
            const size_t body_len = load_u32(h + 22);
            if (filled - pos - kHeaderSize < body_len) break;
            const unsigned char* tag = h + 6;
            const unsigned char* body = h + kHeaderSize;
            switch (opcode) {
                case kAuth:
                    answers_.push_back({kAuthSuccess, tag, as_view(kOne, 1)});
                    break;
                case kPing:
                    answers_.push_back({kPong, tag, as_view(kOne, 1)});
                    break;
                case kCancel:
                    answers_.push_back({kResult, tag, as_view(kOne, 1)});
                    break;
                case kQuery:
                    answers_.push_back({kResult, tag, result_for(body, body_len)});
                    break;
                default:
                    break;  // not a client message: ignored
            }
            pos += kHeaderSize + body_len;
        }
        return pos;
    }

    std::string_view result_for(const unsigned char* body, size_t body_len) const {
        if (body_len < 4) return unknown_;
        const size_t sql_len = load_u32(body);
        if (body_len - 4 < sql_len) return unknown_;
        auto it = cat_.find(as_view(body + 4, sql_len));
        return it == cat_.end() ? unknown_ : it->second;
    }

    // Sends every queued answer with gathered writes; false when the peer is gone.
    bool flush() {
        headers_.resize(answers_.size() * kHeaderSize);
        iov_.clear();
        for (size_t i = 0; i < answers_.size(); ++i) {
            const Answer& a = answers_[i];
            unsigned char* h = headers_.data() + i * kHeaderSize;
            h[0] = 1;
            h[1] = 0;
            store_u32(h + 2, a.opcode);
            std::memcpy(h + 6, a.tag, 16);
            store_u32(h + 22, static_cast<uint32_t>(a.body.size()));
            iov_.push_back({h, kHeaderSize});
            iov_.push_back({const_cast<char*>(a.body.data()), a.body.size()});
        }
        answers_.clear();
        size_t first = 0;
        while (first < iov_.size()) {
            const int count = static_cast<int>(std::min<size_t>(iov_.size() - first, kMaxIov));
            ssize_t n = ::writev(fd_, iov_.data() + first, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            // Drop what was written; advance into a partly written slice.
            while (first < iov_.size() && static_cast<size_t>(n) >= iov_[first].iov_len) {
                n -= static_cast<ssize_t>(iov_[first].iov_len);
                ++first;
            }
            if (n > 0) {
                iov_[first].iov_base = static_cast<char*>(iov_[first].iov_base) + n;
                iov_[first].iov_len -= static_cast<size_t>(n);
            }
        }
        return true;
    }

    int fd_;
    const Catalogue& cat_;
    std::string_view unknown_;
    std::vector<unsigned char> buf_;
    std::vector<Answer> answers_;
    std::vector<unsigned char> headers_;
    std::vector<iovec> iov_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CATALOGUE [PORT]\n", argv[0]);
        return 2;
    }
    static const Catalogue catalogue = load_catalogue(argv[1]);
    static const std::string unknown = unknown_query_body();
    const int port = argc == 3 ? std::atoi(argv[2]) : 0;

    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (lfd < 0) die("socket");
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    if (::listen(lfd, 128) != 0) die("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    // End of standard input means the benchmark that started us has finished or died.
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        std::_Exit(0);
    }).detach();

    for (;;) {
        const int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            die("accept");
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd] {
            Connection(fd, catalogue, unknown).run();
            ::close(fd);
        }).detach();
    }
}
