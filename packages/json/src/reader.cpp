/*
 * Gives the pull reader its byte access, positions, error recording, container punctuation and
 * path. Input is one in-memory document or a stream refilled into a fixed buffer, with the line
 * and column of dropped bytes kept in base_line_ and base_column_. A container reader calls
 * enter_nested, loops on next_element, or on next_key and object_colon, then ends with
 * finish_sequence or finish_object. Only the first failure is kept, and push_key and push_index
 * build the path it records.
 */
#include <tarnwick/json/reader.hpp>

#include <cstring>
#include <utility>

namespace tarnwick::json {

std::string_view syntax_message(Syntax code) {
    switch (code) {
        case Syntax::eof_while_parsing_list: return "EOF while parsing a list";
        case Syntax::eof_while_parsing_object: return "EOF while parsing an object";
        case Syntax::eof_while_parsing_string: return "EOF while parsing a string";
        case Syntax::eof_while_parsing_value: return "EOF while parsing a value";
        case Syntax::expected_colon: return "expected `:`";
        case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
        case Syntax::expected_ident: return "expected ident";
        case Syntax::expected_value: return "expected value";
        case Syntax::invalid_escape: return "invalid escape";
        case Syntax::invalid_number: return "invalid number";
        case Syntax::number_out_of_range: return "number out of range";
        case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
        case Syntax::control_character_in_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_a_string: return "key must be a string";
        case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
        case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
        case Syntax::trailing_comma: return "trailing comma";
        case Syntax::trailing_characters: return "trailing characters";
        case Syntax::recursion_limit_exceeded: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

// ---------------------------------------------------------------------------------------------
// Bytes and positions

Reader::Reader(std::string_view document)
    : begin_(document.data()), cur_(document.data()), end_(document.data() + document.size()) {}

Reader::Reader(InputStream& stream)
    : begin_(nullptr),
      cur_(nullptr),
      end_(nullptr),
      stream_(&stream),
      buffer_(std::make_unique<char[]>(kStreamBufferSize)) {
    begin_ = cur_ = end_ = buffer_.get();
}

bool Reader::refill() {
    if (stream_ == nullptr || stream_done_) return false;
    // The bytes leaving the buffer move into the base position.
    const char* last_newline = nullptr;
    // Before the buffer is overwritten its newlines advance the base line and the base column
    // becomes the bytes after the last one: ab\ncd gives one line and column 2; with no newline
    // the column grows by the whole buffer.
    for (const char* p = begin_; p != end_;) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end_ - p));
        if (hit == nullptr) break;
        last_newline = static_cast<const char*>(hit);
        ++base_line_;
        p = last_newline + 1;
    }
    if (last_newline != nullptr) {
        base_column_ = static_cast<std::size_t>(end_ - last_newline - 1);
    } else {
        base_column_ += static_cast<std::size_t>(end_ - begin_);
    }
    begin_ = cur_ = end_ = buffer_.get();
    auto got = stream_->read(buffer_.get(), kStreamBufferSize);
    if (auto* text = std::get_if<std::string>(&got)) {
        // Reading stops for good; the I/O error is what the caller sees.
        stream_done_ = true;
        // Recorded with no position, and only if no earlier error exists; refill still reports no
        // bytes.
        fail(ErrorKind::io, std::move(*text), std::nullopt);
        return false;
    }
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) {
        stream_done_ = true;
        return false;
    }
    end_ = buffer_.get() + n;
    return true;
}

int Reader::peek() {
    // peeked_ notes whether the byte at cur_ has been looked at, which moves position() past it
    // for a stream.
    if (cur_ == end_ && !refill()) {
        peeked_ = false;
        return -1;
    }
    peeked_ = true;
    // Bytes from 0x80 up come back as 128 to 255, keeping -1 for the end of input.
    return static_cast<unsigned char>(*cur_);
}

void Reader::advance() {
    ++cur_;
    peeked_ = false;
}

int Reader::next() {
    const int c = peek();
    if (c >= 0) advance();
    return c;
}

int Reader::peek_token() {
    // Only space, line feed, tab and carriage return are skipped, across refills; any other byte,
    // a form feed included, is the token.
    for (;;) {
        while (cur_ != end_) {
            const char c = *cur_;
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
                peeked_ = true;
                return static_cast<unsigned char>(c);
            }
            ++cur_;
        }
        if (!refill()) {
            peeked_ = false;
            return -1;
        }
    }
}

// Lines count from base_line_ plus the newlines before p in this buffer; the column counts from
// the last of them, or with none from the buffer start plus base_column_, so base column 5 and p
// two bytes in give 7.
Reader::Position Reader::position_before(const char* p) const {
    std::size_t line = base_line_;
    const char* line_start = nullptr;
    for (const char* q = begin_; q < p;) {
        const void* hit = std::memchr(q, '\n', static_cast<std::size_t>(p - q));
        if (hit == nullptr) break;
        ++line;
        line_start = static_cast<const char*>(hit) + 1;
        q = line_start;
    }
    const std::size_t column = line_start != nullptr ? static_cast<std::size_t>(p - line_start)
                                                     : base_column_ + static_cast<std::size_t>(p - begin_);
    return {line, column};
}

// For a stream a peeked byte counts as read, so the position lands just past it; a string reader
// uses cur_ as is.
Reader::Position Reader::position() const { return position_before(stream_ != nullptr && peeked_ ? cur_ + 1 : cur_); }

Reader::Position Reader::peek_position() const {
    if (stream_ != nullptr) return position();
    // A string reader points just past the next byte, or at the end when none is left.
    return position_before(cur_ < end_ ? cur_ + 1 : end_);
}

// ---------------------------------------------------------------------------------------------
// Errors

Error Reader::take_error() {
    // Requires a recorded error; resetting it lets the reader record a new one.
    Error error = std::move(*error_);
    error_.reset();
    return error;
}

bool Reader::fail(ErrorKind kind, std::string message, std::optional<Position> where) {
    // Only the first failure is kept; the return is always false so that callers can return the
    // call.
    if (error_) return false;
    Error& error = error_.emplace();
    error.kind = kind;
    error.message = std::move(message);
    // path_ keeps spare segments for reuse, so only the first path_size_ belong to the current
    // path.
    std::vector<PathSegment> segments(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(path_size_));
    // A failure while looking for or reading a key has no name for its step.
    if (reading_key_) segments.push_back(PathSegment{});
    error.path = Path(std::move(segments));
    if (where) {
        error.line = where->line;
        error.column = where->column;
    }
    error_awaits_position_ = kind == ErrorKind::data && !where;
    return false;
}

bool Reader::fail_at(Syntax code) { return fail(ErrorKind::syntax, std::string(syntax_message(code)), position()); }

bool Reader::fail_syntax_at_peek(Syntax code) {
    return fail(ErrorKind::syntax, std::string(syntax_message(code)), peek_position());
}

// Given a position later, when the enclosing container finishes; for a record's missing field that
// is just past its closing brace.
bool Reader::fail_data(std::string message) { return fail(ErrorKind::data, std::move(message), std::nullopt); }

bool Reader::fail_data_here(std::string message) { return fail(ErrorKind::data, std::move(message), position()); }

void Reader::place_pending_error() {
    if (!error_ || !error_awaits_position_) return;
    const Position where = position();
    error_->line = where.line;
    error_->column = where.column;
    error_awaits_position_ = false;
}

// ---------------------------------------------------------------------------------------------
// Containers

bool Reader::enter_nested() {
    // Called at the peeked opening bracket: it is consumed only when depth remains, and the limit
    // fails with the bracket still unread.
    if (--remaining_depth_ == 0) return fail_at_peek(Syntax::recursion_limit_exceeded);
    advance();
    return true;
}

bool Reader::next_element(Sequence& sequence, bool& has) {
    // Success with has false means `]` is next, left for finish_sequence; the first element needs
    // no comma, so [] and [1] pass while [1,] fails as a trailing comma.
    has = false;
    int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_list);
    if (c == ']') return true;
    if (sequence.first) {
        sequence.first = false;
        has = true;
        return true;
    }
    if (c != ',') return fail_at_peek(Syntax::expected_list_comma_or_end);
    advance();
    c = peek_token();
    if (c == ']') return fail_at_peek(Syntax::trailing_comma);
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    has = true;
    return true;
}

bool Reader::next_key(Object& object, bool& has, std::string_view& key) {
    has = false;
    // While set, any failure gets an unknown final path step, since the key has not been read.
    reading_key_ = true;
    int c = peek_token();
    bool ok = true;
    if (c < 0) {
        ok = fail_at_peek(Syntax::eof_while_parsing_object);
    } else if (c == '}') {
        reading_key_ = false;
        return true;
    } else if (object.first) {
        object.first = false;
        // The first key follows no comma, so {,} fails here as a key that is not a string.
        if (c != '"') ok = fail_at_peek(Syntax::key_must_be_a_string);
    } else if (c == ',') {
        advance();
        c = peek_token();
        if (c == '}') {
            ok = fail_at_peek(Syntax::trailing_comma);
        } else if (c < 0) {
            ok = fail_at_peek(Syntax::eof_while_parsing_value);
        } else if (c != '"') {
            ok = fail_at_peek(Syntax::key_must_be_a_string);
        }
    } else {
        ok = fail_at_peek(Syntax::expected_object_comma_or_end);
    }
    if (ok) {
        // Steps past the opening quote that the checks above peeked, then parse_string fills
        // `key`.
        advance();
        ok = parse_string(key);
    }
    reading_key_ = false;
    has = ok;
    return ok;
}

bool Reader::object_colon() {
    const int c = peek_token();
    if (c == ':') {
        advance();
        return true;
    }
    return fail_at_peek(c < 0 ? Syntax::eof_while_parsing_object : Syntax::expected_colon);
}

bool Reader::finish_sequence(bool ok) {
    // The close is checked even after a failed body, though fail keeps the body's error; a record
    // array with more elements than fields, such as [1,2,3] for two, stops at the comma and fails
    // as trailing characters, or as a trailing comma for [1,2,].
    bool closed = true;
    const int c = peek_token();
    if (c == ']') {
        advance();
    } else if (c == ',') {
        advance();
        closed = fail_at_peek(peek_token() == ']' ? Syntax::trailing_comma : Syntax::trailing_characters);
    } else {
        closed = fail_at_peek(c < 0 ? Syntax::eof_while_parsing_list : Syntax::trailing_characters);
    }
    if (!ok) {
        place_pending_error();
        return false;
    }
    return closed;
}

bool Reader::finish_object(bool ok) {
    bool closed = true;
    const int c = peek_token();
    if (c == '}') {
        advance();
    } else if (c == ',') {
        closed = fail_at_peek(Syntax::trailing_comma);
    } else {
        closed = fail_at_peek(c < 0 ? Syntax::eof_while_parsing_object : Syntax::trailing_characters);
    }
    if (!ok) {
        place_pending_error();
        return false;
    }
    return closed;
}

bool Reader::finish_document() {
    if (failed()) return false;
    if (peek_token() >= 0) return fail_at_peek(Syntax::trailing_characters);
    // The final peek may refill and meet an I/O error, which this check catches.
    return !failed();
}

// ---------------------------------------------------------------------------------------------
// Path

void Reader::push_key(std::string_view key) {
    // path_ grows only when every segment is in use; otherwise the segment past path_size_ is
    // overwritten.
    if (path_size_ == path_.size()) path_.emplace_back();
    PathSegment& segment = path_[path_size_++];
    segment.kind = PathSegment::Kind::key;
    segment.key.assign(key);
}

void Reader::push_index(std::size_t index) {
    if (path_size_ == path_.size()) path_.emplace_back();
    PathSegment& segment = path_[path_size_++];
    segment.kind = PathSegment::Kind::index;
    segment.index = index;
}

}  // namespace tarnwick::json
