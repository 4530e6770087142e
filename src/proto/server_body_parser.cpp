#include "proto/server_body_parser.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "proto/error_text.hpp"
#include "proto/fatal.hpp"
#include "proto/little_endian.hpp"
#include "proto/opcode.hpp"
#include "proto/query_error.hpp"
#include "proto/row_type_error.hpp"
#include "proto/utf8.hpp"

namespace vorn::proto {

namespace {

std::uint32_t le32(const std::byte* p) {
    return load_le<std::uint32_t>(p);
}

ErrorReport invalid_result(ErrorReport cause) {
    return std::move(cause).change_context(StreamError::invalid_body("result"));
}

}  // namespace

void ServerBodyParser::start(const FrameHeader& header) {
    frame_ = FrameState{};
    part_ = PartState{};
    string_ = StringRun{};
    frame_.opcode = header.opcode;
    if (static_cast<Opcode>(header.opcode) != Opcode::Result) {
        step_ = Step::OneByte;
    } else {
        // The body length tells a cancel answer from a query result.
        step_ = header.body_length < 4 ? Step::CancelByte : Step::PartCount;
    }
}

ServerMessage ServerBodyParser::take_message() {
    ServerMessage message = std::move(*frame_.message);
    frame_ = FrameState{};
    return message;
}

bool ServerBodyParser::is_string_step(Step step) {
    return step == Step::MessageBytes || step == Step::ColumnNameBytes || step == Step::GuidBytes ||
           step == Step::RecordNameBytes;
}

std::size_t ServerBodyParser::field_size() const {
    switch (step_) {
        case Step::OneByte:
        case Step::CancelByte:
        case Step::Nullable:
            return 1;
        case Step::ExecTime:
            return 8;
        case Step::PartCount:
        case Step::Code:
        case Step::MessageLen:
        case Step::ColumnCount:
        case Step::ColumnNameLen:
        case Step::TypeId:
        case Step::RowCount:
        case Step::GuidLen:
        case Step::RecordNameLen:
            return 4;
        default:
            return 0;
    }
}

ReadFailure ServerBodyParser::read_failure() const {
    switch (step_) {
        case Step::OneByte:
            return {StreamError::invalid_body(server_message_name(frame_.opcode)),
                    IoError::unexpected_eof()};
        case Step::CancelByte:
        case Step::PartCount:
            return {StreamError::invalid_body("result"), IoError::unexpected_eof()};
        case Step::MessageBytes:
        case Step::ColumnNameBytes:
        case Step::GuidBytes:
        case Step::RecordNameBytes:
            return {StreamError::raw_read_failed(), IoError::early_eof()};
        case Step::Rows:
            return {StreamError::raw_read_failed(),
                    part_.row_run.at_length() ? IoError::unexpected_eof() : IoError::early_eof()};
        default:
            return {StreamError::raw_read_failed(), IoError::unexpected_eof()};
    }
}

void ServerBodyParser::finish(ServerMessage message) {
    frame_.message = std::move(message);
    step_ = Step::Done;
}

Result<void> ServerBodyParser::on_field(const std::byte* p) {
    switch (step_) {
        case Step::OneByte:
            return on_one_byte(static_cast<std::uint8_t>(*p));
        case Step::CancelByte:
            finish(ServerMessage{ServerMessage::CancelResult{*p != std::byte{0}}});
            return {};
        case Step::PartCount:
            frame_.part_count = le32(p);
            return next_part();
        case Step::Code:
            part_.code = le32(p);
            step_ = Step::MessageLen;
            return {};
        case Step::MessageLen:
            start_string(part_.message, le32(p), Step::MessageBytes);
            return {};
        case Step::ColumnCount:
            part_.column_count = le32(p);
            if (part_.column_count > MAX_NUM_COLS) {
                // Refused before reading a column: the count is the peer's word.
                return invalid_result(ErrorReport::make(
                    RowTypeError{RowTypeErrorKind::TooManyColumns, part_.column_count}));
            }
            return next_column();
        case Step::ColumnNameLen:
            start_string(texts_.column_name, le32(p), Step::ColumnNameBytes);
            return {};
        case Step::TypeId: {
            auto type = from_type_id(le32(p));
            if (!type) {
                return invalid_result(std::move(type).error());
            }
            part_.column_type = std::move(*type);
            step_ = Step::Nullable;
            return {};
        }
        case Step::Nullable:
            add_column(*p != std::byte{0});
            return next_column();
        case Step::RowCount: {
            const std::uint32_t row_count = le32(p);
            if (part_.code != 0 && row_count != 0) {
                return invalid_result(ErrorReport::make(ErrorText{fmt::format(
                    "error part with code {} announces {} rows", part_.code, row_count)}));
            }
            next_rows(row_count);
            return {};
        }
        case Step::GuidLen:
            start_string(texts_.guid, le32(p), Step::GuidBytes);
            return {};
        case Step::RecordNameLen:
            start_string(texts_.record_name, le32(p), Step::RecordNameBytes);
            return {};
        case Step::ExecTime:
            part_done(load_le<std::uint64_t>(p));
            return next_part();
        default:
            fatal("body parser given a field it does not expect");
    }
}

Result<void> ServerBodyParser::on_one_byte(std::uint8_t b) {
    const auto op = static_cast<Opcode>(frame_.opcode);
    const std::uint8_t accepted = op == Opcode::Error ? 0 : 1;
    if (b != accepted) {
        return ErrorReport::make(StreamError::invalid_body(server_message_name(frame_.opcode)));
    }
    switch (op) {
        case Opcode::Error:
            finish(ServerMessage{ServerMessage::Error{}});
            break;
        case Opcode::AuthChallenge:
            finish(ServerMessage{ServerMessage::AuthChallenge{}});
            break;
        case Opcode::AuthSuccess:
            finish(ServerMessage{ServerMessage::AuthSuccess{}});
            break;
        default:
            finish(ServerMessage{ServerMessage::Pong{}});
            break;
    }
    return {};
}

std::span<std::byte> ServerBodyParser::run_space() {
    if (step_ == Step::Rows) {
        return part_.row_run.space();
    }
    if (!is_string_step(step_)) {
        fatal("body parser asked for run space outside a run");
    }
    // Grown by a bounded chunk, never by the announced length.
    std::string& target = *string_.target;
    if (string_.filled == target.size()) {
        target.resize(string_.filled +
                      static_cast<std::size_t>(std::min<std::uint64_t>(string_.left, kGrowChunk)));
    }
    return std::as_writable_bytes(std::span<char>(target)).subspan(string_.filled);
}

Result<void> ServerBodyParser::on_run(std::size_t n) {
    if (step_ == Step::Rows) {
        part_.row_run.filled(n);
        if (part_.row_run.done()) {
            step_ = Step::GuidLen;
        }
        return {};
    }
    string_.filled += n;
    string_.left -= n;
    return string_.left == 0 ? finish_string() : Result<void>{};
}

Result<std::size_t> ServerBodyParser::on_staged_run(std::span<const std::byte> staged) {
    if (step_ == Step::Rows) {
        const std::span<std::byte> into = part_.row_run.space(staged);
        const std::size_t k = std::min(into.size(), staged.size());
        std::memcpy(into.data(), staged.data(), k);
        if (auto taken = on_run(k); !taken) {
            return std::move(taken).error();
        }
        return k;
    }
    if (!is_string_step(step_)) {
        fatal("body parser given run bytes outside a run");
    }
    // Appended as they are: no room zeroed ahead of them.
    std::string& target = *string_.target;
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(string_.left, staged.size()));
    target.resize(string_.filled);
    target.append(reinterpret_cast<const char*>(staged.data()), k);
    if (auto taken = on_run(k); !taken) {
        return std::move(taken).error();
    }
    return k;
}

void ServerBodyParser::start_string(std::string& target, std::uint64_t length, Step bytes_step) {
    target.clear();
    string_ = StringRun{&target, 0, length};
    step_ = bytes_step;
    if (length == 0) {
        (void)finish_string();  // an empty string is valid UTF-8
    }
}

Result<void> ServerBodyParser::finish_string() {
    string_.target->resize(string_.filled);
    if (const auto bad = check_utf8(*string_.target)) {
        return ErrorReport::make(*bad).change_context(StreamError::invalid_utf8());
    }
    switch (step_) {
        case Step::MessageBytes:
            step_ = Step::ColumnCount;
            break;
        case Step::ColumnNameBytes:
            step_ = Step::TypeId;
            break;
        case Step::GuidBytes:
            step_ = Step::RecordNameLen;
            break;
        default:
            step_ = Step::ExecTime;
            break;
    }
    return {};
}

Result<void> ServerBodyParser::next_part() {
    // The part list grows with the parts that arrive, not with the count.
    if (frame_.parts.size() == frame_.part_count) {
        finish(ServerMessage{ServerMessage::QueryResult{MultiResult{std::move(frame_.parts)}}});
        return {};
    }
    part_ = PartState{};
    step_ = Step::Code;
    return {};
}

void ServerBodyParser::add_column(bool nullable) {
    if (part_.columns.empty() && matches_last_row_type(nullable)) {
        ++part_.matched;
    } else {
        spell_out_matched();
        part_.columns.push_back(
            ColumnSpec{texts_.column_name, std::move(*part_.column_type), nullable});
    }
    part_.column_type.reset();
}

bool ServerBodyParser::matches_last_row_type(bool nullable) const {
    if (!last_row_type_ || part_.matched >= last_row_type_->num_columns()) {
        return false;
    }
    const Column& column = last_row_type_->column(part_.matched);
    return column.nullable == nullable && column.type == *part_.column_type &&
           column.name == texts_.column_name;
}

void ServerBodyParser::spell_out_matched() {
    for (std::uint32_t i = 0; i < part_.matched; ++i) {
        const Column& column = last_row_type_->column(i);
        part_.columns.push_back(ColumnSpec{column.name, column.type, column.nullable});
    }
    part_.matched = 0;
}

Result<void> ServerBodyParser::next_column() {
    if (part_.matched + part_.columns.size() < part_.column_count) {
        step_ = Step::ColumnNameLen;
        return {};
    }
    if (part_.columns.empty() && last_row_type_ && part_.matched == last_row_type_->num_columns()) {
        // Equal columns give an equal type, which was accepted before.
        part_.row_type = *last_row_type_;
        step_ = Step::RowCount;
        return {};
    }
    spell_out_matched();
    auto type = RowType::make("record", std::move(part_.columns));
    part_.columns.clear();
    if (!type) {
        return invalid_result(std::move(type).error());
    }
    part_.row_type = std::move(*type);
    if (part_.code == 0) {
        last_row_type_ = part_.row_type;
    }
    step_ = Step::RowCount;
    return {};
}

void ServerBodyParser::next_rows(std::uint32_t row_count) {
    step_ = Step::GuidLen;
    if (part_.code != 0) {
        return;
    }
    part_.rows = std::make_shared<ResultPart>(std::move(*part_.row_type));
    part_.row_type.reset();
    if (row_count > 0) {
        part_.row_run = RowRun(*part_.rows, row_count);
        step_ = Step::Rows;
    }
}

void ServerBodyParser::part_done(std::uint64_t exec_time) {
    if (part_.code == 0) {
        part_.rows->rename(texts_.record_name);
        part_.rows->set_metadata(exec_time, texts_.guid);
        frame_.parts.emplace_back(std::shared_ptr<const ResultPart>(std::move(part_.rows)));
    } else {
        frame_.parts.emplace_back(code_to_error(part_.code, std::move(part_.message)));
    }
    texts_.release_large();
}

void ServerBodyParser::PartTexts::release_large() {
    for (std::string* text : {&column_name, &guid, &record_name}) {
        if (text->capacity() > kGrowChunk) {
            *text = std::string();
        }
    }
}

}  // namespace vorn::proto
