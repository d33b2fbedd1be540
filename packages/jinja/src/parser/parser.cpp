/*
 * Turns a template source into a syntax tree. parse tokenizes the source, then a recursive-descent
 * Parser walks the token vector with one cursor and builds every node in the tree's arena.
 * Statement bodies are read by parse_body until a keyword their caller expects, and the caller
 * then closes that tag with `%}`. Expressions pass through conditional, precedence-climbing
 * binary, unary, postfix and filter/test steps in that order. All steps share the cursor, a loop
 * depth for `break`/`continue`, a nesting count bounded by kMaxNesting, a name-to-Symbol table and
 * reused scratch buffers.
 */
#include "parser/parser.hpp"

#include "lexer/lexer.hpp"
#include "lexer/string_literal.hpp"

#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarnwick::jinja {
namespace {

using namespace ast;
using ops::BinaryOp;

// A list built on top of a shared scratch vector (nested lists stack up), then copied to the arena.
template <class T>
class ScratchList {
public:
    // Items of this list sit in scratch from start_ on. A list opened while another is open stacks
    // above it, and its destructor trims the vector back to start_, so an outer list must not push
    // until the inner one is gone.
    explicit ScratchList(std::vector<T>& scratch) : scratch_(scratch), start_(scratch.size()) {}
    ~ScratchList() { scratch_.resize(start_); }
    void push_back(T item) { scratch_.push_back(item); }
    bool empty() const { return scratch_.size() == start_; }
    // Copies only this list's segment into the arena, so the span outlives the trim done by the
    // destructor. An empty list returns an empty span without touching the arena.
    std::span<T const> to(Arena& arena) {
        const std::size_t n = scratch_.size() - start_;
        if (n == 0) return {};
        return arena.copy(std::span<const T>(scratch_.data() + start_, n));
    }

private:
    std::vector<T>& scratch_;
    std::size_t start_;
};

// Restores the parser's nesting count when a level of recursion ends.
class NestingGuard {
public:
    // Restores exactly the value seen on entry, so every deeper() taken in the same frame is given
    // back at once, also when the frame returns an error.
    explicit NestingGuard(int& nesting) : nesting_(nesting), entry_(nesting) {}
    ~NestingGuard() { nesting_ = entry_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& nesting_;
    int entry_;
};

// The steps on the parser's recursive paths are kept out of line ([[gnu::noinline]]), so that a
// level of nesting holds on the stack only the locals of the step it takes.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, Tree& tree) : tokens_(tokens), tree_(tree), arena_(tree.arena) {}

    std::size_t symbol_count() const { return symbols_.size(); }

    // The whole template is one body with no end keywords, so only the end of input ends it.
    Result<Body> parse_template() {
        std::string_view ended_by;
        TARNWICK_TRY(Body body, parse_body({}, ended_by));
        return body;
    }

private:
    // ---- token access ----
    const Token& peek(std::size_t ahead = 0) const {
        const std::size_t i = pos_ + ahead;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
    bool at(TokenKind kind) const { return peek().kind == kind; }
    bool at_name(std::string_view name) const { return peek().kind == TokenKind::Name && peek().text == name; }
    bool skip(TokenKind kind) {
        if (!at(kind)) return false;
        ++pos_;
        return true;
    }
    bool skip_name(std::string_view name) {
        if (!at_name(name)) return false;
        ++pos_;
        return true;
    }

    Error syntax_at(const Token& token, std::string detail) const {
        Error e(ErrorKind::SyntaxError, std::move(detail));
        e.locate({}, token.line);
        return e;
    }
    // A Name is quoted with its own text and any other kind with its description, so a stray `foo`
    // reads "unexpected `foo`, expected …".
    Error unexpected(std::string_view expected) const {
        const Token& t = peek();
        std::string found(describe(t.kind));
        if (t.kind == TokenKind::Name) found = "`" + std::string(t.text) + "`";
        return syntax_at(t, "unexpected " + found + ", expected " + std::string(expected));
    }
    Result<const Token*> expect(TokenKind kind) {
        if (!at(kind)) return unexpected(describe(kind));
        return &next();
    }
    Result<std::string_view> expect_name() {
        if (!at(TokenKind::Name)) return unexpected("identifier");
        return next().text;
    }

    // One level deeper: a block, a recursive step of the expression grammar, or a node wrapped
    // around the one built so far. The count bounds both the parser's recursion and the depth of
    // the tree the evaluator walks; a NestingGuard in the caller gives the levels back.
    Result<void> deeper() {
        // The count is raised before the check and not lowered on failure; the NestingGuard of the
        // calling frame puts it back.
        if (++nesting_ > kMaxNesting) return syntax_at(peek(), "template nested too deeply");
        return {};
    }

    template <class T>
    std::span<const T> copy(const std::vector<T>& items) {
        return arena_.copy(items);
    }

    // ---- statements ----

    // Reads statements until a block whose keyword is one of `end_keywords` (consumed with its
    // keyword, reported in `ended_by`), or the end of input when the list is empty.
    Result<Body> parse_body(std::initializer_list<std::string_view> end_keywords, std::string_view& ended_by) {
        // Each body counts one level, so nested blocks such as an `if` inside a `for` add up
        // toward kMaxNesting; the guard returns the level when this body ends.
        const NestingGuard guard(nesting_);
        TARNWICK_TRY_VOID(deeper());
        ScratchList<Stmt*> body(stmt_scratch_);
        while (true) {
            const Token& t = peek();
            switch (t.kind) {
                case TokenKind::End:
                    // Running out of input inside a block is an error naming each accepted end
                    // keyword.
                    if (end_keywords.size() != 0) return missing_end(t, end_keywords);
                    return Body(body.to(arena_));
                case TokenKind::Data:
                    next();
                    body.push_back(arena_.make<TextStmt>(Stmt{StmtKind::Text, t.line}, t.text));
                    break;
                case TokenKind::VariableBegin: {
                    next();
                    TARNWICK_TRY(Expr * e, parse_expr());
                    TARNWICK_TRY_VOID(expect(TokenKind::VariableEnd));
                    body.push_back(arena_.make<PrintStmt>(Stmt{StmtKind::Print, t.line}, e));
                    break;
                }
                case TokenKind::BlockBegin: {
                    next();
                    if (!at(TokenKind::Name)) return unexpected("statement keyword");
                    const std::string_view keyword = peek().text;
                    // End keywords are checked before any statement is parsed, and only the
                    // keyword is consumed, so the caller must still expect `%}`. An `endfor`
                    // inside an `if` body falls through to parse_statement and is reported as
                    // unknown.
                    for (auto k : end_keywords) {
                        if (keyword == k) {
                            next();
                            ended_by = k;
                            return Body(body.to(arena_));
                        }
                    }
                    TARNWICK_TRY(Stmt * s, parse_statement());
                    if (s) body.push_back(s);
                    break;
                }
                default: return unexpected("template data or a tag");
            }
        }
    }

    [[gnu::noinline]] Error missing_end(const Token& t, std::initializer_list<std::string_view> end_keywords) const {
        std::string list;
        // Example: the keywords elif, else and endif give "expected `elif` or `else` or `endif`".
        for (auto k : end_keywords) list += (list.empty() ? "`" : " or `") + std::string(k) + "`";
        return syntax_at(t, "unexpected end of input, expected " + list);
    }

    Result<Stmt*> parse_statement() {
        const Token& kw = next();
        const std::string_view k = kw.text;
        if (k == "if") return parse_if(kw);
        if (k == "for") return parse_for(kw);
        if (k == "set") return parse_set(kw);
        if (k == "macro") return parse_macro(kw);
        if (k == "filter") return parse_filter_block(kw);
        if (k == "with") return parse_with(kw);
        if (k == "generation") return parse_plain_block(kw, "endgeneration");
        if (k == "break" || k == "continue") {
            // loop_depth_ counts the `for` bodies open around this statement; parse_macro resets
            // it to 0, so a loop outside a macro does not count.
            if (loop_depth_ == 0) return syntax_at(kw, "`" + std::string(k) + "` outside of a loop");
            TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
            return arena_.make<Stmt>(k == "break" ? StmtKind::Break : StmtKind::Continue, kw.line);
        }
        return syntax_at(kw, "unknown statement `" + std::string(k) + "`");
    }

    // An `elif` becomes an If alone in the else body of the one before; the chain is read in a loop,
    // so that its length is not a nesting.
    [[gnu::noinline]] Result<Stmt*> parse_if(const Token& kw) {
        // Example: `{% if a %}x{% elif b %}y{% else %}z{% endif %}` gives If(a, [x], else [If(b,
        // [y], else [z])]). first is returned, and last is the branch whose else body may still be
        // filled.
        IfStmt* first = nullptr;
        IfStmt* last = nullptr;
        std::uint32_t line = kw.line;
        while (true) {
            TARNWICK_TRY(Expr * condition, parse_expr());
            TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
            std::string_view ended_by;
            // Each branch body has its own NestingGuard, which has returned its level by the time
            // the next `elif` is read.
            TARNWICK_TRY(Body then_body, parse_body({"elif", "else", "endif"}, ended_by));
            IfStmt* branch = arena_.make<IfStmt>(Stmt{StmtKind::If, line}, condition, then_body, Body{});
            if (last) last->else_body = Body(arena_.make<Stmt*>(branch), 1);
            else first = branch;
            last = branch;
            if (ended_by == "elif") {
                // parse_body consumed the `elif` just before the cursor, so its line becomes the
                // new branch's line. The condition follows directly, with no `%}` in between.
                line = tokens_[pos_ - 1].line;
                continue;
            }
            if (ended_by == "else") {
                TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
                // ended_by is overwritten here, so only `endif` can close an `else` part.
                TARNWICK_TRY(last->else_body, parse_body({"endif"}, ended_by));
            }
            TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
            return first;
        }
    }

    [[gnu::noinline]] Result<Stmt*> parse_for(const Token& kw) {
        // With attributes not allowed, `for ns.x in …` stops at the dot and reports that `in` was
        // expected.
        TARNWICK_TRY(Target target, parse_target(false));
        if (!skip_name("in")) return unexpected("`in`");
        // The iterable is read without conditional expressions (parse_or), so in `for x in items
        // if x` the `if` is left for the loop filter below.
        TARNWICK_TRY(Expr * iterable, parse_tuple_or_expr(false));
        Expr* filter = nullptr;
        if (skip_name("if")) {
            TARNWICK_TRY(filter, parse_expr());
        }
        if (at_name("recursive")) return syntax_at(peek(), "recursive loops are not supported");
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        // Only the loop body counts as inside the loop. The depth is lowered before the error
        // check, so it is restored whether or not the body parsed.
        ++loop_depth_;
        std::string_view ended_by;
        auto body = parse_body({"else", "endfor"}, ended_by);
        --loop_depth_;
        if (!body) return std::move(body).error();
        Body else_body;
        if (ended_by == "else") {
            TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
            // `else` runs outside this loop: `break` and `continue` there belong to an enclosing one.
            TARNWICK_TRY(else_body, parse_body({"endfor"}, ended_by));
        }
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        return arena_.make<ForStmt>(Stmt{StmtKind::For, kw.line}, target, iterable, filter, *body, else_body);
    }

    [[gnu::noinline]] Result<Stmt*> parse_set(const Token& kw) {
        TARNWICK_TRY(Target target, parse_target(true));
        if (skip(TokenKind::Assign)) {
            // The value may be a bare tuple with conditionals: `set a, b = x if c else y, 2` gives
            // a two-item list.
            TARNWICK_TRY(Expr * value, parse_tuple_or_expr(true));
            TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
            return arena_.make<SetStmt>(Stmt{StmtKind::Set, kw.line}, target, value);
        }
        // Without `=` this is the block form `{% set x | f %}…{% endset %}`, which captures into a
        // single target, so a tuple target is an error here.
        if (target.kind == Target::Kind::Tuple) return unexpected("`=`");
        TARNWICK_TRY(auto filters, parse_filter_chain());
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        std::string_view ended_by;
        TARNWICK_TRY(Body body, parse_body({"endset"}, ended_by));
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        return arena_.make<SetBlockStmt>(Stmt{StmtKind::SetBlock, kw.line}, target, filters, body);
    }

    [[gnu::noinline]] Result<Stmt*> parse_macro(const Token& kw) {
        TARNWICK_TRY(std::string_view name, expect_name());
        TARNWICK_TRY_VOID(expect(TokenKind::LParen));
        std::vector<MacroParam> params;
        while (!at(TokenKind::RParen)) {
            // Parameters are comma separated, and a comma may trail the last one, as in `(a,
            // b=1,)`.
            if (!params.empty()) TARNWICK_TRY_VOID(expect(TokenKind::Comma));
            if (at(TokenKind::RParen)) break;
            TARNWICK_TRY(std::string_view param, expect_name());
            Expr* default_value = nullptr;
            if (skip(TokenKind::Assign)) {
                TARNWICK_TRY(default_value, parse_expr());
            } else if (!params.empty() && params.back().default_value) {
                // Reported at the parameter name just consumed, so `(a=1, b)` fails at `b`.
                return syntax_at(tokens_[pos_ - 1], "non-default argument follows default argument");
            }
            params.push_back(MacroParam{param, default_value, intern(param)});
        }
        next();
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        const int saved = loop_depth_;
        // A macro body starts outside every loop, so `break` in a macro defined inside a `for` is
        // rejected. The outer depth comes back before the error check.
        loop_depth_ = 0;
        std::string_view ended_by;
        auto body = parse_body({"endmacro"}, ended_by);
        loop_depth_ = saved;
        if (!body) return std::move(body).error();
        // `{% endmacro %}` may repeat the macro's name, which is skipped when present.
        skip_name(name);
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        return arena_.make<MacroStmt>(Stmt{StmtKind::Macro, kw.line}, name, intern(name), copy(params), *body);
    }

    [[gnu::noinline]] Result<Stmt*> parse_filter_block(const Token& kw) {
        std::vector<FilterCall> filters;
        // At least one filter is required, with more chained by `|`, as in `{% filter upper | trim
        // %}`.
        do {
            TARNWICK_TRY(FilterCall call, parse_filter_call());
            filters.push_back(call);
        } while (skip(TokenKind::Pipe));
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        std::string_view ended_by;
        TARNWICK_TRY(Body body, parse_body({"endfilter"}, ended_by));
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        return arena_.make<FilterBlockStmt>(Stmt{StmtKind::FilterBlock, kw.line}, copy(filters), body);
    }

    [[gnu::noinline]] Result<Stmt*> parse_with(const Token& kw) {
        std::vector<WithAssign> assigns;
        // Zero or more comma-separated `target = value` pairs up to `%}`, which next() then
        // consumes; a bare `{% with %}` has none.
        while (!at(TokenKind::BlockEnd)) {
            if (!assigns.empty()) TARNWICK_TRY_VOID(expect(TokenKind::Comma));
            TARNWICK_TRY(Target target, parse_target(false));
            TARNWICK_TRY_VOID(expect(TokenKind::Assign));
            TARNWICK_TRY(Expr * value, parse_expr());
            assigns.push_back(WithAssign{target, value});
        }
        next();
        std::string_view ended_by;
        TARNWICK_TRY(Body body, parse_body({"endwith"}, ended_by));
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        return arena_.make<WithStmt>(Stmt{StmtKind::With, kw.line}, copy(assigns), body);
    }

    [[gnu::noinline]] Result<Stmt*> parse_plain_block(const Token& kw, std::string_view end) {
        // Serves `generation` blocks: no arguments, a body, and the given end keyword.
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        std::string_view ended_by;
        auto body = parse_body({end}, ended_by);
        if (!body) return std::move(body).error();
        TARNWICK_TRY_VOID(expect(TokenKind::BlockEnd));
        return arena_.make<BlockStmt>(Stmt{StmtKind::Block, kw.line}, *body);
    }

    // `name`, `ns.attr` (when allowed) or `a, b` / `(a, b)`.
    [[gnu::noinline]] Result<Target> parse_target(bool allow_attribute) {
        const NestingGuard guard(nesting_);
        TARNWICK_TRY_VOID(deeper());
        // Fast path: a name not followed by `,` or `.` is the whole target and needs no vector.
        if (at(TokenKind::Name) && peek(1).kind != TokenKind::Comma && peek(1).kind != TokenKind::Dot) {
            Target simple;
            simple.name = next().text;
            simple.symbol = intern(simple.name);
            return simple;
        }
        std::vector<Target> items;
        // A leading `(` makes a parenthesized tuple. Attributes are not allowed inside it, and
        // `(a)` is still a one-item tuple.
        const bool parens = skip(TokenKind::LParen);
        while (true) {
            Target one;
            if (at(TokenKind::LParen)) {
                // A nested `(` recurses, so `for (k, v), i in …` gives Tuple[Tuple[k, v], i].
                TARNWICK_TRY(one, parse_target(false));
            } else {
                TARNWICK_TRY(one.name, expect_name());
                one.symbol = intern(one.name);
                if (allow_attribute && !parens && skip(TokenKind::Dot)) {
                    one.kind = Target::Kind::Attribute;
                    TARNWICK_TRY(one.attribute, expect_name());
                }
            }
            items.push_back(one);
            if (!skip(TokenKind::Comma)) break;
            // A trailing comma ends the list: inside parentheses when `)` follows, and outside
            // them when neither a name nor `(` follows, as in `set a, = …`.
            if (parens ? at(TokenKind::RParen) : !at(TokenKind::Name) && !at(TokenKind::LParen)) break;
        }
        if (parens) TARNWICK_TRY_VOID(expect(TokenKind::RParen));
        // A single item without parentheses is returned as is; this is how `ns.attr` becomes an
        // Attribute target.
        if (items.size() == 1 && !parens) return items[0];
        for (const Target& t : items) {
            if (t.kind == Target::Kind::Attribute) return unexpected("a name to unpack into");
        }
        Target tuple;
        tuple.kind = Target::Kind::Tuple;
        tuple.items = copy(items);
        return tuple;
    }

    // ---- expressions ----

    struct BinaryAt;

    Expr* make_binary(const BinaryAt& at, Expr* left, Expr* right, std::uint32_t line) {
        // For `and` and `or` the LogicalExpr takes the logical operator, and BinaryAt::op is
        // ignored.
        if (at.logical) return arena_.make<LogicalExpr>(Expr{ExprKind::Logical, line}, *at.logical, left, right);
        return arena_.make<BinaryExpr>(Expr{ExprKind::Binary, line}, at.op, left, right);
    }

    // An expression, or a tuple of them without parentheses (`for x in a, b`, `set a, b = 1, 2`).
    Result<Expr*> parse_tuple_or_expr(bool allow_cond) {
        const std::uint32_t line = peek().line;
        TARNWICK_TRY(Expr * first, allow_cond ? parse_expr() : parse_or());
        if (!at(TokenKind::Comma)) return first;
        std::vector<Expr*> items{first};
        while (skip(TokenKind::Comma)) {
            // After a trailing comma, `%}` or a loop filter's `if` ends the tuple, so `for x in a,
            // if x` iterates over a one-item list.
            if (at(TokenKind::BlockEnd) || at_name("if")) break;
            TARNWICK_TRY(Expr * e, allow_cond ? parse_expr() : parse_or());
            items.push_back(e);
        }
        return arena_.make<ListExpr>(Expr{ExprKind::List, line}, copy(items));
    }

    Result<Expr*> parse_expr() {
        const NestingGuard guard(nesting_);
        TARNWICK_TRY_VOID(deeper());
        const std::uint32_t line = peek().line;
        TARNWICK_TRY(Expr * value, parse_or());
        // In `v if c else o` the condition is read by parse_or, so it has no conditional of its
        // own without parentheses. The `else` part recurses, so `a if x else b if y else c` nests
        // to the right.
        if (!skip_name("if")) return value;
        TARNWICK_TRY(Expr * condition, parse_or());
        Expr* otherwise = nullptr;
        if (skip_name("else")) {
            TARNWICK_TRY(otherwise, parse_expr());
        }
        return arena_.make<CondExpr>(Expr{ExprKind::Cond, line}, condition, value, otherwise);
    }

    // Binary operators by precedence climbing: or, and, (not), comparisons, + -, ~, * / // %, **.
    static constexpr int kNotOperand = 3;
    static constexpr int kComparison = 4;

    // One binary operator at the cursor. precedence decides how tightly it binds, and tokens says
    // how far the cursor moves past it.
    struct BinaryAt {
        ops::BinaryOp op;
        int precedence;
        int tokens;                                       // `not in` takes two
        std::optional<LogicalOp> logical = std::nullopt;  // `and`, `or`: `op` unused
    };

    std::optional<BinaryAt> binary_at() const {
        const Token& t = peek();
        switch (t.kind) {
            case TokenKind::Eq: return BinaryAt{BinaryOp::Eq, kComparison, 1};
            case TokenKind::Ne: return BinaryAt{BinaryOp::Ne, kComparison, 1};
            case TokenKind::Lt: return BinaryAt{BinaryOp::Lt, kComparison, 1};
            case TokenKind::Le: return BinaryAt{BinaryOp::Le, kComparison, 1};
            case TokenKind::Gt: return BinaryAt{BinaryOp::Gt, kComparison, 1};
            case TokenKind::Ge: return BinaryAt{BinaryOp::Ge, kComparison, 1};
            case TokenKind::Plus: return BinaryAt{BinaryOp::Add, 5, 1};
            case TokenKind::Minus: return BinaryAt{BinaryOp::Sub, 5, 1};
            case TokenKind::Tilde: return BinaryAt{BinaryOp::Concat, 6, 1};
            case TokenKind::Mul: return BinaryAt{BinaryOp::Mul, 7, 1};
            case TokenKind::Div: return BinaryAt{BinaryOp::Div, 7, 1};
            case TokenKind::FloorDiv: return BinaryAt{BinaryOp::FloorDiv, 7, 1};
            case TokenKind::Mod: return BinaryAt{BinaryOp::Mod, 7, 1};
            case TokenKind::Pow: return BinaryAt{BinaryOp::Pow, 8, 1};
            case TokenKind::Name:
                if (t.text == "or") return BinaryAt{BinaryOp::Add, 1, 1, LogicalOp::Or};
                if (t.text == "and") return BinaryAt{BinaryOp::Add, 2, 1, LogicalOp::And};
                if (t.text == "in") return BinaryAt{BinaryOp::In, kComparison, 1};
                // `not` counts as an operator only directly before `in`; elsewhere it is left for
                // parse_binary's prefix case.
                if (t.text == "not" && peek(1).kind == TokenKind::Name && peek(1).text == "in") {
                    return BinaryAt{BinaryOp::NotIn, kComparison, 2};
                }
                return std::nullopt;
            default: return std::nullopt;
        }
    }

    Result<Expr*> parse_or() { return parse_binary(1); }

    Result<Expr*> parse_binary(int min_precedence) {
        const NestingGuard guard(nesting_);
        TARNWICK_TRY_VOID(deeper());
        Expr* left;
        // Prefix `not` is taken only where level 3 is allowed, and its operand is read at level 3.
        // So `not a == b` is not (a == b), while `not a and b` is (not a) and b.
        if (min_precedence <= kNotOperand && at_name("not")) {
            const std::uint32_t line = next().line;
            TARNWICK_TRY(Expr * operand, parse_binary(kNotOperand));
            left = arena_.make<UnaryExpr>(Expr{ExprKind::Unary, line}, UnaryOp::Not, operand);
        } else {
            TARNWICK_TRY(left, parse_unary(true));
        }
        while (true) {
            const auto op = binary_at();
            // An operator that binds less tightly than this level allows ends this level and is
            // left for an outer one.
            if (!op || op->precedence < min_precedence) return left;
            const std::uint32_t line = peek().line;
            pos_ += static_cast<std::size_t>(op->tokens);
            // Each operator wraps the tree built so far in one more node, so it counts one level.
            // `a + b + c` takes two levels in this frame, and the guard gives them back.
            TARNWICK_TRY_VOID(deeper());
            // The right side is read one level tighter, which makes every operator
            // left-associative: `1 - 2 - 3` is (1 - 2) - 3, and `2 ** 3 ** 2` is (2 ** 3) ** 2.
            TARNWICK_TRY(Expr * right, parse_binary(op->precedence + 1));
            const auto chained = binary_at();
            // Two comparisons in a row start a chain: `a < b < c` becomes one CompareExpr with
            // steps (<, b) and (<, c), while a lone `a < b` stays a BinaryExpr.
            if (op->precedence == kComparison && chained && chained->precedence == kComparison) {
                TARNWICK_TRY(left, parse_comparison_chain(left, CompareStep{op->op, right}, line));
                // Operators after the chain, such as `and` in `a < b < c and d`, are handled by
                // the loop as usual.
                continue;
            }
            left = make_binary(*op, left, right, line);
        }
    }

    // After `a < b` with another comparison ahead: the rest of the chain, which is flat however
    // long it is (the evaluator walks it in a loop).
    [[gnu::noinline]] Result<Expr*> parse_comparison_chain(Expr* first, CompareStep step, std::uint32_t line) {
        std::vector<CompareStep> steps{step};
        // Steps take no deeper() because they add no depth to the tree. Each operand is read one
        // level tighter, so `a < b + 1 < c` keeps `b + 1` whole.
        for (auto op = binary_at(); op && op->precedence == kComparison; op = binary_at()) {
            pos_ += static_cast<std::size_t>(op->tokens);
            TARNWICK_TRY(Expr * operand, parse_binary(kComparison + 1));
            steps.push_back(CompareStep{op->op, operand});
        }
        return arena_.make<CompareExpr>(Expr{ExprKind::Compare, line}, first, copy(steps));
    }

    Result<Expr*> parse_unary(bool with_filter) {
        const NestingGuard guard(nesting_);
        TARNWICK_TRY_VOID(deeper());
        Expr* node;
        // Unary signs recurse without filters, so in `-x|abs` the filter applies to -x as a whole.
        if (at(TokenKind::Minus) || at(TokenKind::Plus)) {
            const Token& t = next();
            TARNWICK_TRY(Expr * operand, parse_unary(false));
            node = arena_.make<UnaryExpr>(Expr{ExprKind::Unary, t.line},
                                          t.kind == TokenKind::Minus ? UnaryOp::Neg : UnaryOp::Pos, operand);
        } else {
            TARNWICK_TRY(node, parse_primary());
        }
        TARNWICK_TRY(node, parse_postfix(node));
        if (with_filter) {
            TARNWICK_TRY(node, parse_filter_expr(node));
        }
        return node;
    }

    Result<Expr*> parse_primary() {
        const Token& t = peek();
        switch (t.kind) {
            case TokenKind::Name: {
                next();
                const std::string_view n = t.text;
                // Both spellings of the three constants become ConstExpr; any other name becomes a
                // variable with an interned Symbol.
                if (n == "true" || n == "True") return make_const(Value(true), t.line);
                if (n == "false" || n == "False") return make_const(Value(false), t.line);
                if (n == "none" || n == "None") return make_const(Value::none(), t.line);
                return arena_.make<VarExpr>(Expr{ExprKind::Var, t.line}, n, intern(n));
            }
            case TokenKind::String: return parse_string();
            case TokenKind::Integer: {
                next();
                return parse_integer(t);
            }
            case TokenKind::Float: {
                next();
                std::string digits;
                // Underscores are dropped before conversion, so `1_000.5` reads as 1000.5.
                for (char c : t.text)
                    if (c != '_') digits.push_back(c);
                return make_const(Value(std::strtod(digits.c_str(), nullptr)), t.line);
            }
            case TokenKind::LParen: return parse_parenthesized();
            case TokenKind::LBracket: return parse_list_literal();
            case TokenKind::LBrace: return parse_dict_literal();
            default: return unexpected("an expression");
        }
    }

    // Adjacent string literals are joined; the common single literal without escapes points into
    // the source.
    [[gnu::noinline]] Result<Expr*> parse_string() {
        const Token& t = peek();
        // One scratch string serves every literal, since nothing in this loop parses another
        // expression.
        std::string& joined = string_scratch_;
        joined.clear();
        bool owned = false;
        std::string_view text;
        while (at(TokenKind::String)) {
            const Token& s = next();
            // Fast path: a first literal with no escapes and no String right after it is used in
            // place. Adjacent literals such as `'a' 'b'`, or any escape, go through joined and are
            // copied to the arena.
            if (!owned && !s.has_escapes && !at(TokenKind::String) && joined.empty()) {
                text = s.text;
                break;
            }
            owned = true;
            TARNWICK_TRY_VOID(append_unescaped(s, joined));
        }
        if (owned) text = arena_.copy(joined);
        // The constant's text lives either in the source or in the arena.
        return make_const(Value::borrowed_string(text), t.line);
    }

    // `(expr)`, `()` or a tuple `(a, b)`, which is a list.
    [[gnu::noinline]] Result<Expr*> parse_parenthesized() {
        const Token& t = next();
        // `()` yields an empty list, and `(x)` yields the inner expression itself with no node of
        // its own. A comma makes a list, so `(x,)` has one item.
        if (skip(TokenKind::RParen)) return make_list({}, t.line);
        TARNWICK_TRY(Expr * first, parse_expr());
        if (skip(TokenKind::RParen)) return first;
        std::vector<Expr*> items{first};
        while (skip(TokenKind::Comma)) {
            if (at(TokenKind::RParen)) break;
            TARNWICK_TRY(Expr * e, parse_expr());
            items.push_back(e);
        }
        TARNWICK_TRY_VOID(expect(TokenKind::RParen));
        return make_list(items, t.line);
    }

    [[gnu::noinline]] Result<Expr*> parse_list_literal() {
        const Token& t = next();
        std::vector<Expr*> items;
        // Items are comma separated and a trailing comma is allowed. The loop stops only on `]`,
        // which next() below consumes.
        while (!at(TokenKind::RBracket)) {
            if (!items.empty()) TARNWICK_TRY_VOID(expect(TokenKind::Comma));
            if (at(TokenKind::RBracket)) break;
            TARNWICK_TRY(Expr * e, parse_expr());
            items.push_back(e);
        }
        next();
        return make_list(items, t.line);
    }

    [[gnu::noinline]] Result<Expr*> parse_dict_literal() {
        const Token& t = next();
        // Keys and values are kept in two parallel arrays; each value belongs to the key at the
        // same index.
        std::vector<Expr*> keys, values;
        while (!at(TokenKind::RBrace)) {
            if (!keys.empty()) TARNWICK_TRY_VOID(expect(TokenKind::Comma));
            if (at(TokenKind::RBrace)) break;
            TARNWICK_TRY(Expr * k, parse_expr());
            TARNWICK_TRY_VOID(expect(TokenKind::Colon));
            TARNWICK_TRY(Expr * v, parse_expr());
            keys.push_back(k);
            values.push_back(v);
        }
        next();
        return arena_.make<DictExpr>(Expr{ExprKind::Dict, t.line}, copy(keys), copy(values));
    }

    Expr* make_const(Value value, std::uint32_t line) {
        return arena_.make<ConstExpr>(Expr{ExprKind::Const, line}, value);
    }
    Expr* make_list(const std::vector<Expr*>& items, std::uint32_t line) {
        return arena_.make<ListExpr>(Expr{ExprKind::List, line}, copy(items));
    }

    Result<Expr*> parse_integer(const Token& t) {
        // Digits accumulate in 128 bits and are checked after each one, so v * 10 + 9 cannot
        // overflow. Underscores are skipped, and 18446744073709551616 is rejected.
        unsigned __int128 v = 0;
        for (char c : t.text) {
            if (c == '_') continue;
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > UINT64_MAX) return syntax_at(t, "integer literal too large");
        }
        const auto u = static_cast<std::uint64_t>(v);
        return make_const(Value(u), t.line);
    }

    [[gnu::noinline]] Result<Expr*> parse_postfix(Expr* node) {
        const NestingGuard guard(nesting_);
        while (true) {
            const Token& t = peek();
            // Each suffix wraps node in one more node and so counts one level; the guard gives all
            // of them back when the suffix chain ends.
            if (t.kind == TokenKind::Dot || t.kind == TokenKind::LBracket || t.kind == TokenKind::LParen) {
                TARNWICK_TRY_VOID(deeper());
            }
            if (t.kind == TokenKind::Dot) {
                next();
                // `.0` after an expression becomes the same GetItem node that `items[0]` gives.
                if (at(TokenKind::Integer)) {
                    TARNWICK_TRY(Expr * index, parse_integer(next()));
                    node = arena_.make<GetItemExpr>(Expr{ExprKind::GetItem, t.line}, node, index);
                    continue;
                }
                TARNWICK_TRY(std::string_view name, expect_name());
                node = arena_.make<GetAttrExpr>(Expr{ExprKind::GetAttr, t.line}, node, name);
            } else if (t.kind == TokenKind::LBracket) {
                next();
                TARNWICK_TRY(node, parse_subscript(node, t.line));
            } else if (t.kind == TokenKind::LParen) {
                next();
                TARNWICK_TRY(ArgList args, parse_call_args());
                node = arena_.make<CallExpr>(Expr{ExprKind::Call, t.line}, node, args);
            } else {
                return node;
            }
        }
    }

    [[gnu::noinline]] Result<Expr*> parse_subscript(Expr* object, std::uint32_t line) {
        // Parts are filled by colon count: `[a]` is a GetItem, `[1:]` a Slice with only a start,
        // and `[::2]` a Slice with only a step.
        Expr* parts[3] = {nullptr, nullptr, nullptr};
        int colons = 0;
        while (!at(TokenKind::RBracket)) {
            if (skip(TokenKind::Colon)) {
                if (++colons > 2) return unexpected("`]`");
                continue;
            }
            // Two expressions in one part, as in `[a b]`, are an error.
            if (parts[colons]) return unexpected("`:` or `]`");
            TARNWICK_TRY(parts[colons], parse_expr());
        }
        next();
        if (colons == 0) {
            // `[]` is reported at the `]` just consumed.
            if (!parts[0]) return syntax_at(tokens_[pos_ - 1], "empty subscript");
            return arena_.make<GetItemExpr>(Expr{ExprKind::GetItem, line}, object, parts[0]);
        }
        return arena_.make<SliceExpr>(Expr{ExprKind::Slice, line}, object, parts[0], parts[1], parts[2]);
    }

    // After `(`: arguments up to and including `)`.
    [[gnu::noinline]] Result<ArgList> parse_call_args() {
        // Positional arguments go onto the shared expr_scratch_. A call nested in an argument
        // opens its own list above these and is parsed and trimmed before this list pushes again.
        ScratchList<Expr*> positional(expr_scratch_);
        std::vector<KwargNode> kwargs;
        while (!at(TokenKind::RParen)) {
            if (!positional.empty() || !kwargs.empty()) TARNWICK_TRY_VOID(expect(TokenKind::Comma));
            if (at(TokenKind::RParen)) break;
            // A name followed by `=` (Assign, not `==`) starts a keyword argument.
            if (at(TokenKind::Name) && peek(1).kind == TokenKind::Assign) {
                const std::string_view name = next().text;
                next();
                TARNWICK_TRY(Expr * value, parse_expr());
                kwargs.push_back(KwargNode{name, value});
                continue;
            }
            // Once a keyword argument is seen, a positional one is an error, as in `f(a=1, 2)`.
            if (!kwargs.empty()) return syntax_at(peek(), "positional argument follows keyword argument");
            TARNWICK_TRY(Expr * value, parse_expr());
            positional.push_back(value);
        }
        next();
        return ArgList{positional.to(arena_), copy(kwargs)};
    }

    Result<FilterCall> parse_filter_call() {
        const std::uint32_t line = peek().line;
        TARNWICK_TRY(std::string_view name, expect_name());
        ArgList args;
        if (skip(TokenKind::LParen)) {
            TARNWICK_TRY(args, parse_call_args());
        }
        // Every call gets a new slot even for a repeated name, so `x|upper|upper` takes two
        // entries in filter_names.
        return FilterCall{name, args, line, new_slot(tree_.filter_names, name)};
    }

    Result<std::span<const FilterCall>> parse_filter_chain() {
        std::vector<FilterCall> filters;
        while (skip(TokenKind::Pipe)) {
            TARNWICK_TRY(FilterCall call, parse_filter_call());
            filters.push_back(call);
        }
        return copy(filters);
    }

    [[gnu::noinline]] Result<Expr*> parse_filter_expr(Expr* node) {
        const NestingGuard guard(nesting_);
        while (true) {
            const Token& t = peek();
            // Each filter, test or call wraps node in one more node and counts one level; the
            // guard gives them back when the chain ends.
            if (t.kind == TokenKind::Pipe || t.kind == TokenKind::LParen ||
                (t.kind == TokenKind::Name && t.text == "is")) {
                TARNWICK_TRY_VOID(deeper());
            }
            if (t.kind == TokenKind::Pipe) {
                next();
                TARNWICK_TRY(FilterCall call, parse_filter_call());
                node = arena_.make<FilterExpr>(Expr{ExprKind::Filter, t.line}, node, call);
            } else if (t.kind == TokenKind::Name && t.text == "is") {
                next();
                const bool negated = skip_name("not");
                TARNWICK_TRY(std::string_view name, expect_name());
                ArgList args;
                if (skip(TokenKind::LParen)) {
                    TARNWICK_TRY(args, parse_call_args());
                } else if (starts_test_argument()) {
                    TARNWICK_TRY(Expr * arg, parse_primary());
                    TARNWICK_TRY(arg, parse_postfix(arg));
                    args.positional = arena_.copy(std::vector<Expr*>{arg});
                }
                node = arena_.make<TestExpr>(Expr{ExprKind::Test, t.line}, node, name, args, negated,
                                             new_slot(tree_.test_names, name));
            } else if (t.kind == TokenKind::LParen) {
                next();
                TARNWICK_TRY(ArgList args, parse_call_args());
                node = arena_.make<CallExpr>(Expr{ExprKind::Call, t.line}, node, args);
            } else {
                return node;
            }
        }
    }

    // `x is divisibleby 3`: a test takes one argument without parentheses.
    bool starts_test_argument() const {
        const Token& t = peek();
        switch (t.kind) {
            case TokenKind::Name:
                // Names that continue the surrounding expression are not arguments, so in `x is
                // defined and y` the test `defined` takes none.
                return t.text != "else" && t.text != "or" && t.text != "and" && t.text != "if" && t.text != "in" &&
                       t.text != "not" && t.text != "is";
            case TokenKind::String:
            case TokenKind::Integer:
            case TokenKind::Float:
            case TokenKind::LBracket:
            case TokenKind::LBrace: return true;
            default: return false;
        }
    }

    Symbol intern(std::string_view name) {
        // A name seen again keeps its first Symbol. A new name gets the map's size before
        // insertion, so with `loop` present the first new name gets 1.
        return symbols_.try_emplace(name, static_cast<Symbol>(symbols_.size())).first->second;
    }

    // The slot of one filter or test call: its place in the tree's names.
    static std::uint32_t new_slot(std::vector<std::string_view>& names, std::string_view name) {
        // Returns the index of the name just appended: with 3 names already there, the slot is 3.
        names.push_back(name);
        return static_cast<std::uint32_t>(names.size() - 1);
    }

    // Token texts are views into the source, and nodes such as TextStmt and VarExpr keep those
    // views, so the tree refers into the source.
    const std::vector<Token>& tokens_;
    Tree& tree_;
    Arena& arena_;
    std::unordered_map<std::string_view, Symbol> symbols_{{"loop", kLoopSymbol}};
    std::vector<Stmt*> stmt_scratch_;  // shared by nested lists so that parsing allocates little
    std::vector<Expr*> expr_scratch_;
    std::string string_scratch_;
    std::size_t pos_ = 0;
    // Number of `for` bodies open at the cursor; reset to 0 inside a macro body.
    int loop_depth_ = 0;
    int nesting_ = 0;
};

}  // namespace

Result<void> parse(std::string_view name, std::string_view source, Tree& tree) {
    auto tokens = tokenize(source);
    if (!tokens) {
        // Errors from either stage keep their line and get the template's name attached.
        tokens.error().locate(name, tokens.error().line());
        return std::move(tokens).error();
    }
    Parser parser(*tokens, tree);
    auto body = parser.parse_template();
    if (!body) {
        Error e = std::move(body).error();
        e.locate(name, e.line());
        return e;
    }
    // The tree's body and symbol count are set only on success. On an error, nodes and filter or
    // test names added before it stay in the tree.
    tree.body = *body;
    tree.symbol_count = parser.symbol_count();
    return {};
}

}  // namespace tarnwick::jinja
