#include "arrow/array_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "arrow/record_batch.hpp"
#include "arrow_test_support.hpp"

namespace vorn::arrow {
namespace {

using namespace testing;

TEST(BatchStream, OneBatchThenTheEnd) {
    const auto type = row_type({{"a", type_id(kI32), true}});
    const auto part = make_part(type, {RowMaker(type).set<std::int32_t>(0, 5).take()});
    ArrowArray batch{};
    ASSERT_TRUE(build_record_batch(part, {}, &batch));
    ArrowArrayStream stream{};
    export_batch_stream(type, {}, &batch, &stream);
    EXPECT_EQ(batch.release, nullptr) << "the stream took the batch over";

    ArrowSchema schema{};
    ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
    EXPECT_STREQ(schema.children[0]->format, "i");
    schema.release(&schema);

    ArrowArray first{};
    ASSERT_EQ(stream.get_next(&stream, &first), 0);
    ASSERT_NE(first.release, nullptr);
    EXPECT_EQ(first.length, 1);
    for (int i = 0; i < 2; ++i) {
        ArrowArray end{};
        ASSERT_EQ(stream.get_next(&stream, &end), 0);
        EXPECT_EQ(end.release, nullptr);
    }
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);
    stream.release(&stream);
    EXPECT_EQ(stream.release, nullptr);
    // The fetched batch belongs to the consumer and outlives the stream.
    EXPECT_EQ(buffer_values<std::int32_t>(*first.children[0], 1, 1),
              (std::vector<std::int32_t>{5}));
    first.release(&first);
}

TEST(BatchStream, ABatchNeverFetchedIsReleasedWithTheStream) {
    const auto type = row_type({{"t", type_id(kText), true}});
    const auto part = make_part(type, {RowMaker(type).payload(0, "x").take()});
    ArrowArray batch{};
    ASSERT_TRUE(build_record_batch(part, {}, &batch));
    ArrowArrayStream stream{};
    export_batch_stream(type, {}, &batch, &stream);
    stream.release(&stream);  // the leak checker of the sanitized build watches this
    EXPECT_EQ(stream.release, nullptr);
}

}  // namespace
}  // namespace vorn::arrow
