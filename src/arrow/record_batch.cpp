#include "arrow/record_batch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "arrow/column_shape.hpp"
#include "arrow/row_failure.hpp"
#include "proto/row_view.hpp"
#include "proto/utf8.hpp"

namespace vorn::arrow {
namespace {

// Row cells are little-endian and Arrow buffers are in native order: the
// cells are copied as they are.
static_assert(std::endian::native == std::endian::little);

// Rows taken per round: every column takes them in turn while they are still
// in the cache, so the rows are read from memory once.
constexpr std::size_t kChunkRows = 256;

// Memory from malloc (aligned for every primitive), released with free by the
// array's release callback.
class OwnedBuffer {
  public:
    OwnedBuffer() = default;
    explicit OwnedBuffer(std::size_t size) {
        reserve(size);
        size_ = size;
    }
    OwnedBuffer(OwnedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
        OwnedBuffer moved(std::move(other));
        std::swap(data_, moved.data_);
        std::swap(size_, moved.size_);
        std::swap(capacity_, moved.capacity_);
        return *this;
    }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    ~OwnedBuffer() { std::free(data_); }

    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

    // n more bytes at the end, growing geometrically.
    std::byte* append(std::size_t n) {
        if (size_ + n > capacity_) reserve(std::max(size_ + n, capacity_ * 2));
        std::byte* at = data_ + size_;
        size_ += n;
        return at;
    }

  private:
    void reserve(std::size_t n) {
        // Never null, even when empty: some consumers refuse null buffers.
        n = std::max<std::size_t>(n, 8);
        void* grown = std::realloc(data_, n);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<std::byte*>(grown);
        capacity_ = n;
    }

    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One array and what it points to; owned by its ArrowArray through
// private_data once published.
struct ArrayNode {
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<OwnedBuffer> owned;
    std::vector<const void*> buffers;
    std::vector<std::unique_ptr<ArrayNode>> children;
    std::vector<ArrowArray> child_structs;
    std::vector<ArrowArray*> child_ptrs;

    // A buffer slot: nullptr for an absent buffer, else owned memory.
    void add_buffer(OwnedBuffer buffer) {
        buffers.push_back(buffer.data());
        owned.push_back(std::move(buffer));
    }
    void add_absent_buffer() { buffers.push_back(nullptr); }
    void add_child(std::unique_ptr<ArrayNode> child) {
        children.push_back(std::move(child));
        child_structs.resize(children.size());
        child_ptrs.resize(children.size());
    }
};

void release_array(ArrowArray* array) {
    auto* node = static_cast<ArrayNode*>(array->private_data);
    for (ArrowArray* child : node->child_ptrs) {
        // A consumer may have moved a child out and marked it released.
        if (child->release != nullptr) child->release(child);
    }
    delete node;
    array->release = nullptr;
}

// Cannot fail: every allocation happened while the nodes were built.
void publish(std::unique_ptr<ArrayNode> node, ArrowArray* out) noexcept {
    for (std::size_t i = 0; i < node->children.size(); ++i) {
        publish(std::move(node->children[i]), &node->child_structs[i]);
        node->child_ptrs[i] = &node->child_structs[i];
    }
    out->length = node->length;
    out->null_count = node->null_count;
    out->offset = 0;
    out->n_buffers = static_cast<std::int64_t>(node->buffers.size());
    out->n_children = static_cast<std::int64_t>(node->child_ptrs.size());
    out->buffers = node->buffers.data();
    out->children = node->child_ptrs.empty() ? nullptr : node->child_ptrs.data();
    out->dictionary = nullptr;
    out->release = release_array;
    out->private_data = node.release();
}

struct RowRef {
    const std::byte* data;
    std::size_t size;
};

std::uint32_t load_u32(const std::byte* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool is_utf8(const std::byte* data, std::size_t size) {
    // Most text is ASCII: look at eight bytes at a time first.
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < size && std::to_integer<unsigned>(data[i]) < 0x80) ++i;
    return i == size || !proto::check_utf8(std::span<const std::byte>(data + i, size - i));
}

// Sets bits of a zeroed bitmap in ascending order, a byte at a time: or-ing
// each bit into memory would chain every row to the store of the one before.
class BitWriter {
  public:
    explicit BitWriter(std::byte* bits) : bits_(bits) {}

    void put(std::size_t i, bool bit) {
        pending_ |= static_cast<unsigned>(bit) << (i % 8);
        byte_ = i / 8;
        if (i % 8 == 7) {
            bits_[byte_] |= static_cast<std::byte>(pending_);
            pending_ = 0;
        }
    }
    // Stores the bits of a byte left unfinished.
    void flush() {
        if (pending_ != 0) bits_[byte_] |= static_cast<std::byte>(pending_);
        pending_ = 0;
    }

  private:
    std::byte* bits_;
    unsigned pending_ = 0;
    std::size_t byte_ = 0;
};

// The null bits of one column during a round, held in locals: values are
// stored through std::byte pointers, which may alias anything, so members
// would be read again for every row.
struct NullTracker {
    std::uint16_t byte;
    std::uint8_t mask;
    BitWriter validity;
    std::int64_t nulls = 0;

    bool valid(const std::byte* row) const {
        return (std::to_integer<std::uint8_t>(row[byte]) & mask) == 0;
    }
    // Without a branch: NULLs fall at random, and a mispredicted branch per
    // value would cost more than the copy.
    void set(std::size_t i, bool is_valid) {
        validity.put(i, is_valid);
        nulls += static_cast<std::int64_t>(!is_valid);
    }
};

// The values of one column, row after row. Each round gets rows that are at
// least as long as the row type's cells and bitmap.
class ColumnBuilder {
  public:
    ColumnBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : offset_(type.column(column).offset),
          nullable_(type.column(column).nullable),
          rows_(rows) {
        if (nullable_) {
            // Column j's null bit: bit j % 8 of byte row_size - 1 - j / 8.
            null_byte_ = static_cast<std::uint16_t>(type.row_size() - 1U - column / 8U);
            null_mask_ = static_cast<std::uint8_t>(1U << (column % 8U));
            validity_ = OwnedBuffer((rows + 7) / 8);
            std::memset(validity_.data(), 0, validity_.size());
        }
    }
    virtual ~ColumnBuilder() = default;
    ColumnBuilder(const ColumnBuilder&) = delete;
    ColumnBuilder& operator=(const ColumnBuilder&) = delete;

    // Takes the values of `rows` as output rows first, first + 1, ...; returns
    // the index in `rows` of the first value that cannot be taken, or
    // rows.size().
    virtual std::size_t fill(std::span<const RowRef> rows, std::size_t first) = 0;
    virtual std::unique_ptr<ArrayNode> finish() = 0;

  protected:
    NullTracker null_tracker() const {
        return {null_byte_, null_mask_, BitWriter(validity_.data())};
    }
    void finish_round(NullTracker& tracker) {
        tracker.validity.flush();
        null_count_ += tracker.nulls;
    }
    // A node of `rows_` values whose first buffer is the validity bitmap, if any.
    std::unique_ptr<ArrayNode> node() {
        auto out = std::make_unique<ArrayNode>();
        out->length = static_cast<std::int64_t>(rows_);
        out->null_count = null_count_;
        if (nullable_) {
            out->add_buffer(std::move(validity_));
        } else {
            out->add_absent_buffer();
        }
        return out;
    }

    std::uint16_t offset_;
    bool nullable_;
    std::size_t rows_;

  private:
    std::uint16_t null_byte_ = 0;
    std::uint8_t null_mask_ = 0;
    OwnedBuffer validity_;
    std::int64_t null_count_ = 0;
};

template <std::size_t W>
using Word = std::conditional_t<
    W == 1, std::uint8_t,
    std::conditional_t<W == 2, std::uint16_t,
                       std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;

// Copies W bytes, or writes W zeros when `keep` is 0 rather than all ones.
template <std::size_t W>
void copy_or_zero(std::byte* out, const std::byte* in, std::uint64_t keep) {
    constexpr std::size_t kWord = W > 8 ? 8 : W;
    for (std::size_t at = 0; at < W; at += kWord) {
        Word<kWord> v;
        std::memcpy(&v, in + at, kWord);
        v = static_cast<Word<kWord>>(v & keep);
        std::memcpy(out + at, &v, kWord);
    }
}

// Numbers and pairs of numbers: the cell's W bytes; zeros under a null.
template <std::size_t W, bool Nullable>
class FixedBuilder final : public ColumnBuilder {
  public:
    FixedBuilder(const proto::RowType& type, std::size_t column, std::size_t rows, bool pair)
        : ColumnBuilder(type, column, rows), pair_(pair), data_(rows * W) {}

    std::size_t fill(std::span<const RowRef> rows, std::size_t first) override {
        std::byte* out = data_.data() + first * W;
        const std::size_t offset = offset_;
        NullTracker nulls = null_tracker();
        for (std::size_t i = 0; i < rows.size(); ++i, out += W) {
            if constexpr (Nullable) {
                const bool valid = nulls.valid(rows[i].data);
                copy_or_zero<W>(out, rows[i].data + offset, 0 - std::uint64_t{valid});
                nulls.set(first + i, valid);
            } else {
                std::memcpy(out, rows[i].data + offset, W);
            }
        }
        finish_round(nulls);
        return rows.size();
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = node();
        if (!pair_) {
            out->add_buffer(std::move(data_));
            return out;
        }
        auto elements = std::make_unique<ArrayNode>();
        elements->length = static_cast<std::int64_t>(2 * rows_);
        elements->add_absent_buffer();
        elements->add_buffer(std::move(data_));
        out->add_child(std::move(elements));
        return out;
    }

  private:
    bool pair_;
    OwnedBuffer data_;
};

template <bool Nullable>
class BoolBuilder final : public ColumnBuilder {
  public:
    BoolBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : ColumnBuilder(type, column, rows), bits_((rows + 7) / 8) {
        std::memset(bits_.data(), 0, bits_.size());
    }

    std::size_t fill(std::span<const RowRef> rows, std::size_t first) override {
        std::size_t i = first;
        const std::size_t offset = offset_;
        BitWriter bits(bits_.data());
        NullTracker nulls = null_tracker();
        for (const RowRef& row : rows) {
            const bool valid = !Nullable || nulls.valid(row.data);
            if (Nullable) nulls.set(i, valid);
            bits.put(i, valid && row.data[offset] != std::byte{0});
            ++i;
        }
        bits.flush();
        finish_round(nulls);
        return rows.size();
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = node();
        out->add_buffer(std::move(bits_));
        return out;
    }

  private:
    OwnedBuffer bits_;
};

// Text and bytes: offsets of Offset (int32 or int64) and the values back to back.
template <typename Offset, bool Text>
class VarLenBuilder final : public ColumnBuilder {
  public:
    VarLenBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : ColumnBuilder(type, column, rows), offsets_((rows + 1) * sizeof(Offset)) {
        offsets()[0] = 0;
    }

    std::size_t fill(std::span<const RowRef> rows, std::size_t first) override {
        Offset* offs = offsets() + first;
        const std::size_t offset = offset_;
        NullTracker nulls = null_tracker();
        std::size_t i = 0;
        for (; i < rows.size(); ++i, ++offs) {
            const RowRef& row = rows[i];
            if (nullable_) {
                const bool valid = nulls.valid(row.data);
                nulls.set(first + i, valid);
                if (!valid) {
                    offs[1] = offs[0];
                    continue;
                }
            }
            const std::uint64_t begin = load_u32(row.data + offset);
            const std::uint64_t length = load_u32(row.data + offset + 4);
            if (begin + length > row.size) break;
            const std::byte* payload = row.data + begin;
            if (Text && !is_utf8(payload, length)) break;
            if (length != 0) std::memcpy(values_.append(length), payload, length);
            offs[1] = static_cast<Offset>(offs[0] + static_cast<Offset>(length));
        }
        finish_round(nulls);
        return i;
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = node();
        out->add_buffer(std::move(offsets_));
        out->add_buffer(std::move(values_));
        return out;
    }

  private:
    Offset* offsets() { return reinterpret_cast<Offset*>(offsets_.data()); }

    OwnedBuffer offsets_;
    OwnedBuffer values_;
};

template <std::size_t W>
std::unique_ptr<ColumnBuilder> fixed_builder(const proto::RowType& type, std::size_t column,
                                             std::size_t rows, bool pair) {
    if (type.column(column).nullable) {
        return std::make_unique<FixedBuilder<W, true>>(type, column, rows, pair);
    }
    return std::make_unique<FixedBuilder<W, false>>(type, column, rows, pair);
}

template <bool Text>
std::unique_ptr<ColumnBuilder> varlen_builder(const proto::RowType& type, std::size_t column,
                                              std::size_t rows, bool large) {
    if (large) return std::make_unique<VarLenBuilder<std::int64_t, Text>>(type, column, rows);
    return std::make_unique<VarLenBuilder<std::int32_t, Text>>(type, column, rows);
}

std::unique_ptr<ColumnBuilder> make_builder(const proto::RowType& type, std::size_t column,
                                            std::size_t rows, bool large) {
    const ColumnShape shape = shape_of(type.column(column));
    const bool pair = shape.kind == ShapeKind::Pair;
    switch (shape.kind) {
        case ShapeKind::Bool:
            if (type.column(column).nullable) {
                return std::make_unique<BoolBuilder<true>>(type, column, rows);
            }
            return std::make_unique<BoolBuilder<false>>(type, column, rows);
        case ShapeKind::Text:
            return varlen_builder<true>(type, column, rows, large);
        case ShapeKind::Binary:
            return varlen_builder<false>(type, column, rows, large);
        case ShapeKind::Primitive:
        case ShapeKind::Pair:
            break;
    }
    switch (shape.cell_size) {
        case 1:
            return fixed_builder<1>(type, column, rows, pair);
        case 2:
            return fixed_builder<2>(type, column, rows, pair);
        case 4:
            return fixed_builder<4>(type, column, rows, pair);
        case 8:
            return fixed_builder<8>(type, column, rows, pair);
        default:
            return fixed_builder<16>(type, column, rows, pair);
    }
}

proto::ErrorReport failure(std::string text) {
    return proto::ErrorReport::make(RowConversionFailure{std::move(text)});
}

}  // namespace

LargeColumns large_columns(const proto::ResultPart& part, std::uint64_t small_limit) {
    const proto::RowType& type = part.row_type();
    LargeColumns large(type.num_columns(), false);
    std::uint64_t all_bytes = 0;
    for (const proto::RowsBuffer& block : part.buffers()) all_bytes += block.row_data().size();
    if (all_bytes <= small_limit) return large;
    // Sum what each variable-length column holds; values that do not fit their
    // row count as nothing here and fail the batch later.
    std::vector<std::uint64_t> bytes(type.num_columns(), 0);
    for (const proto::RowsBuffer& block : part.buffers()) {
        for (std::size_t i = 0; i < block.row_count(); ++i) {
            auto row = block.row(i);
            if (!row) break;
            const proto::RowView view(type, *row);
            for (std::size_t j = 0; j < type.num_columns(); ++j) {
                if (type.column(j).physical.kind() != proto::PhysicalKind::VarLen) continue;
                auto value = view.value_bytes(j);
                if (value && value->has_value()) bytes[j] += (*value)->size();
            }
        }
    }
    for (std::size_t j = 0; j < bytes.size(); ++j) large[j] = bytes[j] > small_limit;
    return large;
}

proto::Result<void> build_record_batch(const proto::ResultPart& part, const LargeColumns& large,
                                       ArrowArray* out) {
    const proto::RowType& type = part.row_type();
    const std::size_t total = part.row_count();
    std::vector<std::unique_ptr<ColumnBuilder>> columns;
    columns.reserve(type.num_columns());
    for (std::size_t j = 0; j < type.num_columns(); ++j) {
        columns.push_back(make_builder(type, j, total, j < large.size() && large[j]));
    }
    // What every row must hold, as the Python conversion checks it.
    const std::size_t fixed_len = type.any_nullable() ? type.row_size() : type.unaligned_size();
    std::array<RowRef, kChunkRows> refs{};
    std::size_t done = 0;
    for (const proto::RowsBuffer& block : part.buffers()) {
        const std::size_t rows = block.row_count();
        if (rows == 0) continue;
        const std::byte* data = block.row_data().data();
        const std::size_t data_size = block.row_data().size();
        const std::size_t row_size = block.row_size();
        const auto offs = block.row_offs();
        if (!block.has_row_offs() && data_size != rows * row_size) {
            return failure(proto::malformed_row_message(done, block.row(0).error().display()));
        }
        for (std::size_t start = 0; start < rows; start += kChunkRows) {
            const std::size_t count = std::min(kChunkRows, rows - start);
            std::size_t fitting = count;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t r = start + i;
                if (block.has_row_offs()) {
                    const std::size_t end = r + 1 < offs.size() ? offs[r + 1] : data_size;
                    refs[i] = RowRef{data + offs[r], end - offs[r]};
                } else {
                    refs[i] = RowRef{data + r * row_size, row_size};
                }
                if (refs[i].size < fixed_len) {
                    fitting = i;
                    break;
                }
            }
            std::size_t bad = fitting;
            const std::span<const RowRef> round(refs.data(), fitting);
            for (const auto& column : columns) bad = std::min(bad, column->fill(round, done));
            if (bad < count) {
                const std::size_t index = done + bad;
                auto text = row_failure(type, {refs[bad].data, refs[bad].size}, index);
                return failure(text ? std::move(*text)
                                    : proto::malformed_row_message(index, "cannot be converted"));
            }
            done += count;
        }
    }
    auto root = std::make_unique<ArrayNode>();
    root->length = static_cast<std::int64_t>(total);
    root->add_absent_buffer();
    root->children.reserve(columns.size());
    for (const auto& column : columns) root->add_child(column->finish());
    publish(std::move(root), out);
    return {};
}

}  // namespace vorn::arrow
