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
// in the cache, so the rows are read from memory once. Measured: 128 rows of
// 24 bytes beat 256 by a sixth with four nullable columns, and 1024 lose.
constexpr std::size_t kChunkRows = 128;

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

// The rows of a round, either at a fixed stride (rows of fixed size, where
// no per-row address is needed) or each at its own place.
struct StridedRows {
    const std::byte* first;
    std::size_t stride;
    std::size_t count;

    std::size_t size() const { return count; }
    const std::byte* data(std::size_t i) const { return first + i * stride; }
    std::size_t length(std::size_t) const { return stride; }
};

struct RowRef {
    const std::byte* data;
    std::size_t size;
};

struct ListedRows {
    const RowRef* refs;
    std::size_t count;

    std::size_t size() const { return count; }
    const std::byte* data(std::size_t i) const { return refs[i].data; }
    std::size_t length(std::size_t i) const { return refs[i].size; }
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

// A whole byte of a bitmap's rows, as a count known when compiling: loops
// over such a group unroll and test each bit with a constant mask.
using WholeByte = std::integral_constant<std::size_t, 8>;

// Splits output rows first .. first + count - 1 into the groups that share a
// byte of a bitmap and calls group(i, n, shift) for each: the round's rows
// i .. i + n - 1, whose bits start at bit `shift` of their byte. Whole bytes
// come as n = WholeByte{} and shift 0.
template <typename Group>
void for_each_bitmap_byte(std::size_t first, std::size_t count, Group&& group) {
    std::size_t i = 0;
    if (first % 8 != 0) {
        i = std::min(count, 8 - first % 8);
        group(std::size_t{0}, i, static_cast<unsigned>(first % 8));
    }
    for (; i + 8 <= count; i += 8) group(i, WholeByte{}, 0U);
    if (i < count) group(i, count - i, 0U);
}

// Stores the bits of a group whose first row is output row `row`: a whole
// byte is written; a part of one is or-ed in, as the rounds before and after
// share that byte (bitmaps start zeroed).
template <typename N>
void store_group_bits(std::byte* bitmap, std::size_t row, unsigned bits, unsigned shift) {
    if constexpr (std::is_same_v<N, WholeByte>) {
        bitmap[row / 8] = static_cast<std::byte>(bits);
    } else {
        bitmap[row / 8] |= static_cast<std::byte>(bits << shift);
    }
}

// Sets the bits of output rows first .. first + count - 1 in a zeroed bitmap,
// bits(i, n) giving those of the round's rows i .. i + n - 1 as bits 0 .. n - 1.
template <typename Bits>
void put_bits(std::byte* bitmap, std::size_t first, std::size_t count, Bits&& bits) {
    for_each_bitmap_byte(first, count, [&](std::size_t i, auto n, unsigned shift) {
        store_group_bits<decltype(n)>(bitmap, first + i, bits(i, n), shift);
    });
}

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// The byte at `at` of the round's rows i .. i + n - 1 (n <= 8) side by side
// in a word, row i's lowest: eight rows' bits are then worked out at once.
template <typename Rows, typename N>
std::uint64_t gather_bytes(const Rows& rows, std::size_t i, N n, std::size_t at) {
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < n; ++k) {
        bytes |= std::uint64_t{std::to_integer<std::uint8_t>(rows.data(i + k)[at])} << (8 * k);
    }
    return bytes;
}

// Bit 0 of each byte of `lows`, whose other bits are clear, as bits 0 .. 7:
// the product moves bit 0 of byte k to bit 56 + k, and nothing carries.
unsigned pack_low_bits(std::uint64_t lows) {
    return static_cast<unsigned>((lows * 0x0102040810204080ULL) >> 56);
}

// Bit 0 of each byte of `bytes` set when that byte is not zero.
std::uint64_t nonzero_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kSevenBits = 0x7f7f7f7f7f7f7f7fULL;
    return ((((bytes & kSevenBits) + kSevenBits) | bytes) >> 7) & kLowBits;
}

// Bits 0 .. n - 1 set.
template <typename N>
unsigned low_bits(N n) {
    return (1U << n) - 1U;
}

// The zero bits among the first `count` of a bitmap whose later bits are zero.
std::int64_t count_unset(const OwnedBuffer& bitmap, std::size_t count) {
    std::size_t set = 0;
    std::size_t at = 0;
    for (; at + 8 <= bitmap.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bitmap.data() + at, sizeof word);
        set += static_cast<std::size_t>(std::popcount(word));
    }
    for (; at < bitmap.size(); ++at) {
        set +=
            static_cast<std::size_t>(std::popcount(std::to_integer<unsigned>(bitmap.data()[at])));
    }
    return static_cast<std::int64_t>(count - set);
}

// The null bitmaps of a round's rows byte by byte: for each bitmap byte that a
// nullable column reads, that byte of every row of the round side by side,
// gathered once for the up to eight columns that share it.
class RoundNulls {
  public:
    explicit RoundNulls(const proto::RowType& type) : row_size_(type.row_size()) {
        if (!type.any_nullable()) return;
        const std::size_t bitmap_bytes = (type.num_columns() + 7) / 8;
        for (std::size_t b = 0; b < bitmap_bytes; ++b) {
            for (std::size_t j = 8 * b; j < std::min(8 * b + 8, type.num_columns()); ++j) {
                if (type.column(j).nullable) {
                    read_.push_back(b);
                    break;
                }
            }
        }
        bytes_.assign(bitmap_bytes * kRowsPerByte, 0);
    }

    template <typename Rows>
    void gather(Rows rows) {
        for (const std::size_t b : read_) {
            std::uint8_t* out = bytes_.data() + b * kRowsPerByte;
            const std::size_t at = row_size_ - 1 - b;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                out[i] = std::to_integer<std::uint8_t>(rows.data(i)[at]);
            }
        }
    }

    // Byte b of the bitmaps (columns 8b .. 8b + 7) of the round's rows; eight
    // bytes can be read from any row of the round.
    const std::uint8_t* bytes(std::size_t b) const { return bytes_.data() + b * kRowsPerByte; }

  private:
    static constexpr std::size_t kRowsPerByte = kChunkRows + 8;

    std::size_t row_size_;
    std::vector<std::size_t> read_;
    std::vector<std::uint8_t> bytes_;
};

// Where a column's null bit is, held in locals by the fill loops: values are
// stored through std::byte pointers, which may alias anything, so members
// would be read again for every row.
struct NullBit {
    const std::uint8_t* bytes;  // the round's bitmap bytes that hold the bit
    unsigned bit;

    bool valid(std::size_t i) const { return ((bytes[i] >> bit) & 1U) == 0; }
    // The validity of the round's rows i .. i + n - 1 as bits 0 .. n - 1.
    template <typename N>
    unsigned valid_bits(std::size_t i, N n) const {
        std::uint64_t nulls;
        std::memcpy(&nulls, bytes + i, sizeof nulls);
        return pack_low_bits(~(nulls >> bit) & kLowBits) & low_bits(n);
    }
};

// The values of one column, row after row. Each round gets rows that are at
// least as long as the row type's cells and bitmap.
class ColumnBuilder {
  public:
    ColumnBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : offset_(type.column(column).offset),
          nullable_(type.column(column).nullable),
          rows_(rows),
          column_(column) {
        if (nullable_) validity_ = zeroed_bitmap(rows);
    }
    virtual ~ColumnBuilder() = default;
    ColumnBuilder(const ColumnBuilder&) = delete;
    ColumnBuilder& operator=(const ColumnBuilder&) = delete;

    // Takes the values of `rows`, whose bitmap bytes `nulls` holds, as output
    // rows first, first + 1, ...; returns the index in `rows` of the first
    // value that cannot be taken, or rows.size().
    virtual std::size_t fill(const StridedRows& rows, const RoundNulls& nulls,
                             std::size_t first) = 0;
    virtual std::size_t fill(const ListedRows& rows, const RoundNulls& nulls,
                             std::size_t first) = 0;
    virtual std::unique_ptr<ArrayNode> finish() = 0;

  protected:
    static OwnedBuffer zeroed_bitmap(std::size_t rows) {
        OwnedBuffer bits((rows + 7) / 8);
        std::memset(bits.data(), 0, bits.size());
        return bits;
    }
    // Column j's null bit: bit j % 8 of bitmap byte j / 8.
    NullBit null_bit(const RoundNulls& nulls) const {
        if (!nullable_) return {nullptr, 0};
        return {nulls.bytes(column_ / 8), static_cast<unsigned>(column_ % 8)};
    }
    // A node of `rows_` values whose first buffer is the validity bitmap, if any.
    std::unique_ptr<ArrayNode> node() {
        auto out = std::make_unique<ArrayNode>();
        out->length = static_cast<std::int64_t>(rows_);
        if (nullable_) {
            out->null_count = count_unset(validity_, rows_);
            out->add_buffer(std::move(validity_));
        } else {
            out->add_absent_buffer();
        }
        return out;
    }

    std::uint16_t offset_;
    bool nullable_;
    std::size_t rows_;
    std::size_t column_;
    OwnedBuffer validity_;
};

// Both kinds of rounds, given to the one fill template of Builder.
template <typename Builder>
class ColumnFill : public ColumnBuilder {
  public:
    using ColumnBuilder::ColumnBuilder;

    std::size_t fill(const StridedRows& rows, const RoundNulls& nulls, std::size_t first) final {
        return static_cast<Builder*>(this)->take(rows, this->null_bit(nulls), first);
    }
    std::size_t fill(const ListedRows& rows, const RoundNulls& nulls, std::size_t first) final {
        return static_cast<Builder*>(this)->take(rows, this->null_bit(nulls), first);
    }
};

template <std::size_t W>
using Word = std::conditional_t<
    W == 1, std::uint8_t,
    std::conditional_t<W == 2, std::uint16_t,
                       std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;

// Copies W bytes, or writes W zeros when `keep` is 0.
template <std::size_t W>
void copy_or_zero(std::byte* out, const std::byte* in, unsigned keep) {
    constexpr std::size_t kWord = W > 8 ? 8 : W;
    for (std::size_t at = 0; at < W; at += kWord) {
        Word<kWord> v;
        std::memcpy(&v, in + at, kWord);
        v = keep != 0 ? v : Word<kWord>{0};
        std::memcpy(out + at, &v, kWord);
    }
}

// Numbers and pairs of numbers: the cell's W bytes; zeros under a null.
template <std::size_t W, bool Nullable>
class FixedBuilder final : public ColumnFill<FixedBuilder<W, Nullable>> {
    using Base = ColumnFill<FixedBuilder<W, Nullable>>;

  public:
    FixedBuilder(const proto::RowType& type, std::size_t column, std::size_t rows, bool pair)
        : Base(type, column, rows), pair_(pair), data_(rows * W) {}

    template <typename Rows>
    std::size_t take(Rows rows, NullBit null, std::size_t first) {
        std::byte* out = data_.data() + first * W;
        const std::size_t offset = this->offset_;
        if constexpr (Nullable) {
            // Without a branch: NULLs fall at random, and a mispredicted
            // branch per value would cost more than the copy.
            std::byte* validity = this->validity_.data();
            for_each_bitmap_byte(first, rows.size(), [&](std::size_t i, auto n, unsigned shift) {
                const unsigned valid = null.valid_bits(i, n);
                store_group_bits<decltype(n)>(validity, first + i, valid, shift);
                for (std::size_t k = 0; k < n; ++k) {
                    copy_or_zero<W>(out + (i + k) * W, rows.data(i + k) + offset, valid >> k & 1U);
                }
            });
        } else {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                std::memcpy(out + i * W, rows.data(i) + offset, W);
            }
        }
        return rows.size();
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = this->node();
        if (!pair_) {
            out->add_buffer(std::move(data_));
            return out;
        }
        auto elements = std::make_unique<ArrayNode>();
        elements->length = static_cast<std::int64_t>(2 * this->rows_);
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
class BoolBuilder final : public ColumnFill<BoolBuilder<Nullable>> {
    using Base = ColumnFill<BoolBuilder<Nullable>>;

  public:
    BoolBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : Base(type, column, rows), bits_(Base::zeroed_bitmap(rows)) {}

    template <typename Rows>
    std::size_t take(Rows rows, NullBit null, std::size_t first) {
        const std::size_t offset = this->offset_;
        std::byte* validity = this->validity_.data();
        std::byte* values = bits_.data();
        for_each_bitmap_byte(first, rows.size(), [&](std::size_t i, auto n, unsigned shift) {
            unsigned set = pack_low_bits(nonzero_bytes(gather_bytes(rows, i, n, offset)));
            if constexpr (Nullable) {
                const unsigned valid = null.valid_bits(i, n);
                store_group_bits<decltype(n)>(validity, first + i, valid, shift);
                set &= valid;
            }
            store_group_bits<decltype(n)>(values, first + i, set, shift);
        });
        return rows.size();
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = this->node();
        out->add_buffer(std::move(bits_));
        return out;
    }

  private:
    OwnedBuffer bits_;
};

// Text and bytes: offsets of Offset (int32 or int64) and the values back to back.
template <typename Offset, bool Text>
class VarLenBuilder final : public ColumnFill<VarLenBuilder<Offset, Text>> {
    using Base = ColumnFill<VarLenBuilder<Offset, Text>>;

  public:
    VarLenBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : Base(type, column, rows), offsets_((rows + 1) * sizeof(Offset)) {
        offsets()[0] = 0;
    }

    template <typename Rows>
    std::size_t take(Rows rows, NullBit null, std::size_t first) {
        Offset* offs = offsets() + first;
        Offset end = offs[0];
        const std::size_t offset = this->offset_;
        const bool nullable = this->nullable_;
        std::size_t i = 0;
        for (; i < rows.size(); ++i) {
            const std::byte* row = rows.data(i);
            if (!nullable || null.valid(i)) {
                const std::uint64_t begin = load_u32(row + offset);
                const std::uint64_t length = load_u32(row + offset + 4);
                if (begin + length > rows.length(i)) break;
                const std::byte* payload = row + begin;
                if (Text && !is_utf8(payload, length)) break;
                if (length != 0) std::memcpy(values_.append(length), payload, length);
                end = static_cast<Offset>(end + static_cast<Offset>(length));
            }
            offs[i + 1] = end;
        }
        if (nullable) {
            put_bits(this->validity_.data(), first, i,
                     [&](std::size_t k, auto n) { return null.valid_bits(k, n); });
        }
        return i;
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = this->node();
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
    const auto fail_at = [&](std::size_t index, std::span<const std::byte> row) {
        auto text = row_failure(type, row, index);
        return failure(text ? std::move(*text)
                            : proto::malformed_row_message(index, "cannot be converted"));
    };
    std::array<RowRef, kChunkRows> refs{};
    RoundNulls nulls(type);
    std::size_t done = 0;
    for (const proto::RowsBuffer& block : part.buffers()) {
        const std::size_t rows = block.row_count();
        if (rows == 0) continue;
        const std::byte* data = block.row_data().data();
        const std::size_t data_size = block.row_data().size();
        const std::size_t row_size = block.row_size();
        if (!block.has_row_offs()) {
            if (data_size != rows * row_size) {
                return failure(proto::malformed_row_message(done, block.row(0).error().display()));
            }
            if (row_size < fixed_len) return fail_at(done, {data, row_size});
            for (std::size_t start = 0; start < rows; start += kChunkRows) {
                const StridedRows round{data + start * row_size, row_size,
                                        std::min(kChunkRows, rows - start)};
                nulls.gather(round);
                std::size_t bad = round.count;
                for (const auto& column : columns) {
                    bad = std::min(bad, column->fill(round, nulls, done));
                }
                if (bad < round.count) return fail_at(done + bad, {round.data(bad), row_size});
                done += round.count;
            }
            continue;
        }
        const auto offs = block.row_offs();
        for (std::size_t start = 0; start < rows; start += kChunkRows) {
            const std::size_t count = std::min(kChunkRows, rows - start);
            std::size_t fitting = count;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t r = start + i;
                const std::size_t end = r + 1 < offs.size() ? offs[r + 1] : data_size;
                refs[i] = RowRef{data + offs[r], end - offs[r]};
                if (refs[i].size < fixed_len) {
                    fitting = i;
                    break;
                }
            }
            std::size_t bad = fitting;
            const ListedRows round{refs.data(), fitting};
            nulls.gather(round);
            for (const auto& column : columns)
                bad = std::min(bad, column->fill(round, nulls, done));
            if (bad < count) return fail_at(done + bad, {refs[bad].data, refs[bad].size});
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
