#include "proto/encoded_frame.hpp"

#include <algorithm>

namespace vorn::proto {

EncodedFrame::EncodedFrame(const EncodedFrame& other)
    : own_(other.own_),
      own_used_(other.own_used_),
      pieces_(other.pieces_),
      count_(other.count_),
      header_(other.header_) {
    rebuild();
}

EncodedFrame& EncodedFrame::operator=(const EncodedFrame& other) {
    own_ = other.own_;
    own_used_ = other.own_used_;
    pieces_ = other.pieces_;
    count_ = other.count_;
    header_ = other.header_;
    rebuild();
    return *this;
}

void EncodedFrame::rebuild() {
    for (std::size_t i = 0; i < count_; ++i) {
        const Piece& p = pieces_[i];
        const std::byte* base = p.ext != nullptr ? p.ext : own_.data() + p.offset;
        slices_[i] = std::span<const std::byte>(base, p.length);
    }
}

std::size_t EncodedFrame::size() const {
    std::size_t total = 0;
    for (const auto& slice : slices()) {
        total += slice.size();
    }
    return total;
}

std::vector<std::byte> EncodedFrame::to_bytes() const {
    std::vector<std::byte> out;
    out.reserve(size());
    for (const auto& slice : slices()) {
        out.insert(out.end(), slice.begin(), slice.end());
    }
    return out;
}

}  // namespace vorn::proto
