#pragma once
// Renders a template's tree: statements write to the output, expressions yield values, and
// variables live in a stack of scopes.

#include "eval/compiled_template.hpp"

#include <tarnwick/jinja/environment.hpp>

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::jinja {

class Macro;

class Evaluator {
public:
    Evaluator(const Environment& env, const CompiledTemplate& compiled, const Context& context);

    Result<void> render(std::string& out);
    Result<Value> call_macro(const Macro& macro, const CallArgs& args);

private:
    enum class Flow { Normal, Break, Continue };
    using Vars = std::vector<std::pair<ast::Symbol, Value>>;
    struct Frame {
        Vars vars;
        const Vars* closure = nullptr;  // set on a macro's frame, which hides the frames below it
        bool barrier = false;
    };

    Result<Flow> exec_body(ast::Body body, std::string& out);
    // exec, emit and eval count their nesting and fail beyond the limit; the *_inner do the work.
    Result<Flow> exec(const ast::Stmt& stmt, std::string& out);
    Result<Flow> exec_inner(const ast::Stmt& stmt, std::string& out);
    Result<Flow> exec_if(const ast::IfStmt& stmt, std::string& out);
    Result<Flow> exec_for(const ast::ForStmt& stmt, std::string& out);
    Result<Flow> exec_set(const ast::SetStmt& stmt);
    Result<Flow> exec_set_block(const ast::SetBlockStmt& stmt);
    Result<Flow> exec_filter_block(const ast::FilterBlockStmt& stmt, std::string& out);
    Result<Flow> exec_with(const ast::WithStmt& stmt, std::string& out);
    Result<Value> apply_filters(std::span<const ast::FilterCall> filters, Value value);

    // Prints an expression; `a ~ b` chains are written piece by piece.
    Result<void> emit(const ast::Expr& expr, std::string& out);
    Result<void> emit_inner(const ast::Expr& expr, std::string& out);
    Result<Value> eval(const ast::Expr& expr);
    Result<Value> eval_inner(const ast::Expr& expr);
    Result<Value> eval_var(const ast::VarExpr& e);
    Result<Value> eval_get_attr(const ast::GetAttrExpr& e);
    Result<Value> eval_get_item(const ast::GetItemExpr& e);
    Result<Value> eval_slice(const ast::SliceExpr& e);
    Result<Value> eval_call(const ast::CallExpr& call);
    Result<Value> eval_filter(const ast::FilterExpr& e);
    Result<Value> eval_test(const ast::TestExpr& e);
    Result<Value> eval_unary(const ast::UnaryExpr& e);
    Result<Value> eval_binary(const ast::BinaryExpr& e);
    Result<Value> eval_compare(const ast::CompareExpr& e);
    Result<Value> eval_logical(const ast::LogicalExpr& e);
    Result<Value> eval_cond(const ast::CondExpr& e);
    Result<Value> eval_list(const ast::ListExpr& e);
    Result<Value> eval_dict(const ast::DictExpr& e);
    Result<Value> call_method(const Value& receiver, std::string_view name, const CallArgs& args);

    // Arguments evaluated into reusable storage.
    struct EvaluatedArgs {
        boost::container::small_vector<Value, 3> positional;
        boost::container::small_vector<Kwarg, 2> kwargs;
        CallArgs view() const { return CallArgs(positional.data(), positional.size(), kwargs.data(), kwargs.size()); }
    };
    Result<void> eval_args(const ast::ArgList& args, EvaluatedArgs& out);

    void push_frame(bool barrier = false, const Vars* closure = nullptr);
    void pop_frame();
    // Scopes by symbol, then the context by name.
    const Value* find_var(ast::Symbol symbol, std::string_view name) const;
    void set_var(ast::Symbol symbol, Value value);
    Result<void> assign(const ast::Target& target, Value value);
    Vars capture_closure() const;

    const Environment& env_;
    const CompiledTemplate& compiled_;
    const Context& context_;
    std::vector<Frame> frames_;
    mutable std::vector<const Value*> context_cache_;  // by symbol; kNotInContext once looked up
    std::size_t depth_ = 0;
    int nesting_ = 0;
    int macro_depth_ = 0;
    std::uintptr_t stack_floor_ = 0;  // the lowest stack address a level may start at
};

}  // namespace tarnwick::jinja
