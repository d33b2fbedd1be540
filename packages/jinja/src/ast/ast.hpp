#pragma once
// The syntax tree of a template. Nodes live in the template's arena and carry their source line;
// texts point into the template source or into the arena. Filters and tests are named, each call
// with a slot of its own that the evaluator resolves once per template.

#include "value/ops.hpp"

#include <tarnwick/jinja/value.hpp>

#include <cstdint>
#include <memory_resource>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::jinja::ast {

// A variable name, numbered per template so that scopes compare integers.
using Symbol = std::uint32_t;
inline constexpr Symbol kLoopSymbol = 0;  // `loop`

// ---- expressions ----

enum class ExprKind : std::uint8_t {
    Const,
    Var,
    GetAttr,
    GetItem,
    Slice,
    Call,
    Filter,
    Test,
    Unary,
    Binary,
    Compare,
    Logical,
    Cond,
    List,
    Dict,
};

struct Expr {
    ExprKind kind;
    std::uint32_t line;
};

struct KwargNode {
    std::string_view name;
    Expr* value;
};

struct ArgList {
    std::span<Expr* const> positional;
    std::span<const KwargNode> kwargs;
};

struct ConstExpr : Expr {
    Value value;
};

struct VarExpr : Expr {
    std::string_view name;
    Symbol symbol;
};

struct GetAttrExpr : Expr {
    Expr* object;
    std::string_view name;
};

struct GetItemExpr : Expr {
    Expr* object;
    Expr* index;
};

struct SliceExpr : Expr {
    Expr* object;
    Expr* start;  // each of the three may be absent
    Expr* stop;
    Expr* step;
};

// A call of `callee(args)`; when the callee is an attribute (`value.name(args)`) it is a method call.
struct CallExpr : Expr {
    Expr* callee;
    ArgList args;
};

struct FilterCall {
    std::string_view name;
    ArgList args;
    std::uint32_t line;
    std::uint32_t slot;  // index into Tree::filter_names
};

struct FilterExpr : Expr {
    Expr* input;
    FilterCall call;
};

struct TestExpr : Expr {
    Expr* input;
    std::string_view name;
    ArgList args;
    bool negated;
    std::uint32_t slot;  // index into Tree::test_names
};

enum class UnaryOp : std::uint8_t { Not, Neg, Pos };

struct UnaryExpr : Expr {
    UnaryOp op;
    Expr* operand;
};

// An operator the value layer computes.
struct BinaryExpr : Expr {
    ops::BinaryOp op;
    Expr* left;
    Expr* right;
};

// `a < b < c`: each comparison against the operand before it, which is evaluated once; the chain
// stops at the first one that is false. A single comparison is a BinaryExpr.
struct CompareStep {
    ops::BinaryOp op;
    Expr* operand;
};

struct CompareExpr : Expr {
    Expr* first;
    std::span<const CompareStep> steps;
};

// `and` and `or`, which evaluate their right side only when needed.
enum class LogicalOp : std::uint8_t { And, Or };

struct LogicalExpr : Expr {
    LogicalOp op;
    Expr* left;
    Expr* right;
};

struct CondExpr : Expr {
    Expr* condition;
    Expr* then_value;
    Expr* else_value;  // absent: undefined
};

struct ListExpr : Expr {
    std::span<Expr* const> items;
};

struct DictExpr : Expr {
    std::span<Expr* const> keys;
    std::span<Expr* const> values;
};

// ---- statements ----

// Where `set`, `for` and `with` put a value: a name, a namespace attribute or a tuple of targets.
struct Target {
    enum class Kind : std::uint8_t { Name, Attribute, Tuple } kind = Kind::Name;
    std::string_view name;  // Name, and the namespace variable of Attribute
    Symbol symbol = 0;
    std::string_view attribute;
    std::span<const Target> items;
};

enum class StmtKind : std::uint8_t {
    Text,
    Print,
    If,
    For,
    Set,
    SetBlock,
    Macro,
    FilterBlock,
    With,
    Break,
    Continue,
    Block,
};

struct Stmt {
    StmtKind kind;
    std::uint32_t line;
};

using Body = std::span<Stmt* const>;

struct TextStmt : Stmt {
    std::string_view text;
};

struct PrintStmt : Stmt {
    Expr* expr;
};

struct IfStmt : Stmt {
    Expr* condition;
    Body then_body;
    Body else_body;  // an `elif` is an If inside it
};

struct ForStmt : Stmt {
    Target target;
    Expr* iterable;
    Expr* filter;  // `for x in xs if cond`, may be absent
    Body body;
    Body else_body;
};

struct SetStmt : Stmt {
    Target target;
    Expr* value;
};

struct SetBlockStmt : Stmt {
    Target target;
    std::span<const FilterCall> filters;
    Body body;
};

struct MacroParam {
    std::string_view name;
    Expr* default_value;  // may be absent
    Symbol symbol;
};

struct MacroStmt : Stmt {
    std::string_view name;
    Symbol symbol;
    std::span<const MacroParam> params;
    Body body;
};

struct FilterBlockStmt : Stmt {
    std::span<const FilterCall> filters;
    Body body;
};

struct WithAssign {
    Target target;
    Expr* value;
};

struct WithStmt : Stmt {
    std::span<const WithAssign> assigns;
    Body body;
};

// A block rendered as its body (`{% generation %}`).
struct BlockStmt : Stmt {
    Body body;
};

// Bump allocation for one template's nodes; freed all at once with the template.
class Arena {
public:
    template <class T, class... Args>
    T* make(Args&&... args) {
        void* p = resource_.allocate(sizeof(T), alignof(T));
        return ::new (p) T{std::forward<Args>(args)...};
    }

    template <class T>
    std::span<const T> copy(const std::vector<T>& items) {
        return copy(std::span<const T>(items));
    }

    template <class T>
    std::span<const T> copy(std::span<const T> items) {
        if (items.empty()) return {};
        T* p = static_cast<T*>(resource_.allocate(sizeof(T) * items.size(), alignof(T)));
        for (std::size_t i = 0; i < items.size(); ++i) ::new (p + i) T(items[i]);
        return {p, items.size()};
    }

    std::string_view copy(std::string_view text) {
        char* p = static_cast<char*>(resource_.allocate(text.size() + 1, 1));
        std::copy(text.begin(), text.end(), p);
        return {p, text.size()};
    }

private:
    std::pmr::monotonic_buffer_resource resource_{4096};
};

}  // namespace tarnwick::jinja::ast
