/*
 * Splits a generation's streamed pieces into reasoning and content deltas. Between calls it keeps
 * only two flags: whether reasoning is still open and whether the opening marker has been seen. A
 * marker is found only when the whole of it lies inside one piece, since no text is carried from
 * one piece to the next.
 */
#pragma once
// Turns streamed pieces into reasoning and content deltas by the think markers.

#include <string_view>

namespace tarnwick_server::api {

enum class DeltaKind { reasoning, content };

class ThinkingStreamSplitter {
public:
    // With thinking off, reasoning starts closed, so every piece is emitted whole as content.
    explicit ThinkingStreamSplitter(bool enable_thinking) : reasoning_open_(enable_thinking) {}

    // Calls emit(kind, text) for each delta the piece gives, in order (none, one or two).
    template <class Emit>
    void push(std::string_view piece, Emit&& emit);

private:
    static constexpr std::string_view kOpen = "<think>";
    static constexpr std::string_view kClose = "</think>";

    bool reasoning_open_;
    bool open_tag_seen_ = false;
};

template <class Emit>
void ThinkingStreamSplitter::push(std::string_view piece, Emit&& emit) {
    if (!reasoning_open_) {
        emit(DeltaKind::content, piece);
        return;
    }
    // The close marker ends reasoning for good, and empty sides are skipped; e.g. "ab</think>cd"
    // gives reasoning "ab", then content "cd".
    if (const std::size_t close = piece.find(kClose); close != std::string_view::npos) {
        reasoning_open_ = false;
        const std::string_view before = piece.substr(0, close);
        const std::string_view after = piece.substr(close + kClose.size());
        if (!before.empty()) emit(DeltaKind::reasoning, before);
        if (!after.empty()) emit(DeltaKind::content, after);
        return;
    }
    // Only the first opening marker is consumed, along with any text before it in that piece; e.g.
    // "x<think>y" emits only reasoning "y".
    if (!open_tag_seen_) {
        if (const std::size_t open = piece.find(kOpen); open != std::string_view::npos) {
            open_tag_seen_ = true;
            const std::string_view after = piece.substr(open + kOpen.size());
            if (!after.empty()) emit(DeltaKind::reasoning, after);
            return;
        }
    }
    emit(DeltaKind::reasoning, piece);
}

}  // namespace tarnwick_server::api
