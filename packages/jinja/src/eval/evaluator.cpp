/*
 * Renders a parsed template. Evaluator walks the statement tree, writing text into a string, and
 * evaluates expressions to Values, finding names through a stack of frames and then the render's
 * Context. Each statement, print and expression counts one level against a nesting limit and
 * checks the machine stack against a floor set when render starts, so a template nested too deep
 * fails with an error before the stack runs out. A macro call pushes a barrier frame, which hides
 * the caller's frames and shows only the macro's captured closure and the top-level frame. Loops
 * expose a LoopObject as `loop`, FunctionRef lets registered functions be used as values, and
 * Macro values call back into Evaluator::call_macro.
 */
#include "eval/evaluator.hpp"

#include "eval/registry.hpp"
#include "parser/parser.hpp"
#include "value/limits.hpp"
#include "value/objects.hpp"
#include "value/ops.hpp"

#include <tarnwick/sanitizers.hpp>

namespace tarnwick::jinja {

using namespace ast;

namespace {

// Statements and expressions nested at one time, summed over the macro calls under way; and the
// macro calls themselves, on a budget of their own: a template that recurses once per message
// takes four levels and one call per message.
constexpr int kMaxRenderNesting = 5 * kMaxNesting;
// Macro calls are counted apart from nesting_, so a recursive macro stops at this many active
// calls.
constexpr int kMaxMacroDepth = 300;

// The stack a render may take below where it started, whatever it nests: 1 MiB is as little as a
// worker thread may have, and what is left is for the deepest work of a level (printing, sorting,
// JSON). Measured on the optimised build, a level takes 250 to 800 bytes and a macro call about
// 1.1 KiB, so the deepest simple recursion (2.4 KiB a call) fits; AddressSanitizer's red zones make
// frames several times larger.
constexpr std::uintptr_t kStackBudget = tarnwick::kAddressSanitizer ? 3 << 20 : 768 << 10;

// The current frame's address. Stack use is measured downward from here, since render sets the
// floor below the starting position.
std::uintptr_t stack_position() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

Error too_deep() { return Error(ErrorKind::InvalidOperation, "recursion limit exceeded"); }

// Values are kept (in a variable, a namespace or a macro's parameter) only up to a depth, so that
// no loop can pile up a value too deep to print or to free.
Result<void> check_storable(const Value& value) {
    // ValueAccess::depth is compared against kMaxValueDepth. A value nested deeper is an error,
    // and the caller stores nothing.
    if (ValueAccess::depth(value) > kMaxValueDepth)
        return Error(ErrorKind::InvalidOperation, "value nested too deeply");
    return {};
}

// The `loop` variable of a for loop, over a sequence as it is or over the items gathered from
// another iterable.
class LoopObject final : public Object {
public:
    // In gathered mode the vector is owned here and its size is fixed at construction.
    explicit LoopObject(std::vector<Value> items) : items_(std::move(items)), size_(items_.size()) {}
    // A sequence is kept as the Value itself and read with seq_at, so its items are never copied.
    // Its length is read once here, and the loop runs that many times.
    explicit LoopObject(Value sequence) : sequence_(std::move(sequence)), size_(sequence_.seq_len()) {}
    std::size_t size() const { return size_; }
    // An undefined sequence_ marks gathered mode.
    Value at(std::size_t i) const { return sequence_.is_undefined() ? items_[i] : sequence_.seq_at(i); }
    void set_index(std::size_t i) { index_ = i; }

    std::string_view kind_name() const override { return "loop"; }
    Value get_attr(std::string_view name) const override {
        // Every attribute is derived from the index and the size. With 3 items at index 0: index
        // is 1, revindex is 3, revindex0 is 2, first is true and last is false.
        const auto n = static_cast<std::int64_t>(size_);
        const auto i = static_cast<std::int64_t>(index_);
        if (name == "index0") return Value(i);
        if (name == "index") return Value(i + 1);
        if (name == "revindex") return Value(n - i);
        if (name == "revindex0") return Value(n - i - 1);
        if (name == "first") return Value(i == 0);
        if (name == "last") return Value(i == n - 1);
        if (name == "length") return Value(n);
        // Outside the range, previtem and nextitem give undefined.
        if (name == "previtem") return i > 0 ? at(index_ - 1) : Value();
        if (name == "nextitem") return i + 1 < n ? at(index_ + 1) : Value();
        // Loops are not tracked through nesting, so depth is always 1.
        if (name == "depth") return Value(1);
        if (name == "depth0") return Value(0);
        return Value();
    }
    // Only `cycle` is answered here. Any other name gives nullopt, which call_method turns into an
    // UnknownMethod error.
    std::optional<Result<Value>> call_method(std::string_view name, const CallArgs& args) override {
        if (name != "cycle") return std::nullopt;
        if (args.size() == 0) return Result<Value>(Value());
        // The pick is the index modulo the number of arguments: cycle('odd', 'even') gives 'even'
        // at indexes 1 and 3. With no arguments it gives undefined.
        return Result<Value>(args[index_ % args.size()]);
    }

private:
    std::vector<Value> items_;
    Value sequence_;  // undefined when the items are gathered
    std::size_t size_;
    std::size_t index_ = 0;
};

// A registered or built-in function used as a value (`{% set f = range %}`).
class FunctionRef final : public Callable {
public:
    FunctionRef(const Environment& env, std::string_view name) : env_(env), name_(name) {}
    std::string_view name() const override { return name_; }
    // The function is looked up by name through call_function at every call.
    Result<Value> call(Evaluator&, const CallArgs& args) const override { return call_function(env_, name_, args); }

private:
    // This is a reference, so a FunctionRef must not outlive its environment.
    const Environment& env_;
    std::string name_;
};

Error not_callable(const Value& value) {
    return Error(ErrorKind::InvalidOperation, "value of type " + std::string(value.kind_name()) + " is not callable");
}

Error undefined_lookup(std::string_view what) {
    return Error(ErrorKind::UndefinedError, "cannot look up " + std::string(what) + " of an undefined value");
}

}  // namespace

class Macro final : public Callable {
public:
    // The closure is a copy of the variables visible where the macro was defined, taken by
    // capture_closure.
    Macro(const MacroStmt& stmt, std::vector<std::pair<Symbol, Value>> closure)
        : stmt_(stmt), closure_(std::move(closure)) {}
    std::string_view name() const override { return stmt_.name; }
    Result<Value> call(Evaluator& evaluator, const CallArgs& args) const override {
        return evaluator.call_macro(*this, args);
    }
    const MacroStmt& stmt() const { return stmt_; }
    const std::vector<std::pair<Symbol, Value>>& closure() const { return closure_; }

private:
    // This refers into the parsed tree, which must outlive every Macro value made from it.
    const MacroStmt& stmt_;
    std::vector<std::pair<Symbol, Value>> closure_;
};

// context_cache_ holds one entry per symbol of the tree, null until that name is first looked up
// in the context.
Evaluator::Evaluator(const Environment& env, const CompiledTemplate& compiled, const Context& context)
    : env_(env), compiled_(compiled), context_(context), context_cache_(compiled.tree.symbol_count, nullptr) {
    frames_.reserve(8);
}

Result<void> Evaluator::render(std::string& out) {
    const std::uintptr_t start = stack_position();
    // The floor is kStackBudget below the start, held at 0 when the start is lower than the
    // budget.
    stack_floor_ = start > kStackBudget ? start - kStackBudget : 0;
    const HeldBytesScope held_bytes;
    const NamespaceScope namespaces;
    // The root frame, frames_[0], holds the template's top-level variables, which macros still
    // reach through find_var.
    push_frame();
    auto flow = exec_body(compiled_.tree.body, out);
    pop_frame();
    if (!flow) {
        flow.error().locate(compiled_.name, 0);
        return std::move(flow).error();
    }
    return {};
}

// ---- scopes ----

void Evaluator::push_frame(bool barrier, const Vars* closure) {
    // Frames above depth_ are kept rather than destroyed, so a push reuses one and its vars keep
    // their capacity. Vars are cleared on push as well as pop, so no old value shows in a new
    // scope. frames_ may reallocate here, so no reference to a Frame may be held across a push.
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.vars.clear();
    f.barrier = barrier;
    f.closure = closure;
}

// Clearing at once releases the scope's values as soon as it ends.
void Evaluator::pop_frame() { frames_[--depth_].vars.clear(); }

namespace {
// A sentinel address. In context_cache_, kNotInContext means the name was looked up and is absent,
// while null means it has not been looked up yet.
const Value kNotInContextValue;
const Value* const kNotInContext = &kNotInContextValue;
}  // namespace

const Value* Evaluator::find_var(Symbol symbol, std::string_view name) const {
    // Frames are searched innermost first, and each frame newest entry first.
    for (std::size_t i = depth_; i-- > 0;) {
        const Frame& f = frames_[i];
        for (auto it = f.vars.rbegin(); it != f.vars.rend(); ++it) {
            if (it->first == symbol) return &it->second;
        }
        // At a macro's barrier, outer frames are hidden. Only the closure captured at definition
        // and the live top-level frame 0 remain, so a macro sees top-level variables set after it
        // was defined but not its caller's locals.
        if (f.barrier) {
            for (const auto& [s, v] : *f.closure) {
                if (s == symbol) return &v;
            }
            // When the barrier frame is frame 0 itself, its variables were already searched above.
            if (i == 0) break;
            for (const auto& [s, v] : frames_[0].vars) {
                if (s == symbol) return &v;
            }
            break;
        }
    }
    // Only the context lookup is cached, per symbol. The cached pointer points into the Context,
    // which must stay unchanged while this evaluator lives.
    const Value*& cached = context_cache_[symbol];
    if (!cached) {
        const Value* found = context_.find(name);
        cached = found ? found : kNotInContext;
    }
    return cached == kNotInContext ? nullptr : cached;
}

void Evaluator::set_var(Symbol symbol, Value value) {
    // A binding always goes into the innermost frame, replacing one of the same symbol there. So a
    // `set` inside a loop body or a with block never changes an outer variable of that name.
    Vars& vars = frames_[depth_ - 1].vars;
    for (auto& [s, v] : vars) {
        if (s == symbol) {
            v = std::move(value);
            return;
        }
    }
    vars.emplace_back(symbol, std::move(value));
}

Evaluator::Vars Evaluator::capture_closure() const {
    Vars closure;
    // The walk goes from the innermost frame down to frame 1. Frame 0 is left out because find_var
    // reaches it live through the barrier. Entries are appended innermost frame first and newest
    // first, the order find_var searches in, so the closure's first match is the nearest binding.
    for (std::size_t i = depth_; i-- > 1;) {
        const Frame& f = frames_[i];
        closure.insert(closure.end(), f.vars.rbegin(), f.vars.rend());
        // A macro defined inside another macro stops at that macro's barrier and takes over its
        // closure as well.
        if (f.barrier) {
            closure.insert(closure.end(), f.closure->begin(), f.closure->end());
            break;
        }
    }
    return closure;
}

Result<void> Evaluator::assign(const Target& target, Value value) {
    // The whole value is checked before anything is bound, and tuple items are checked again as
    // each one is assigned.
    TARNWICK_TRY_VOID(check_storable(value));
    switch (target.kind) {
        case Target::Kind::Name: set_var(target.symbol, std::move(value)); return {};
        case Target::Kind::Attribute: {
            const Value* ns = find_var(target.symbol, target.name);
            // Assigning to an attribute needs an existing variable holding an object whose
            // set_attr accepts the name, as in `{% set ns.count = 1 %}`.
            Object* object = ns ? ns->as_object() : nullptr;
            if (!object || !object->set_attr(target.attribute, std::move(value))) {
                return Error(ErrorKind::InvalidOperation, "can only assign to attributes of a namespace, and `" +
                                                              std::string(target.name) + "` is not one");
            }
            return {};
        }
        case Target::Kind::Tuple: {
            // Any iterable unpacks. A count mismatch such as `a, b = [1, 2, 3]` fails with
            // 'expected 2 values to unpack, got 3'.
            TARNWICK_TRY(std::vector<Value> items, value.iterate());
            if (items.size() != target.items.size()) {
                return Error(ErrorKind::CannotUnpack, "expected " + std::to_string(target.items.size()) +
                                                          " values to unpack, got " + std::to_string(items.size()));
            }
            // Items are assigned in order, so a failure part-way leaves the earlier targets bound.
            for (std::size_t i = 0; i < items.size(); ++i)
                TARNWICK_TRY_VOID(assign(target.items[i], std::move(items[i])));
            return {};
        }
    }
    return {};
}

// ---- statements ----

Result<Evaluator::Flow> Evaluator::exec_body(Body body, std::string& out) {
    for (const Stmt* stmt : body) {
        auto flow = exec(*stmt, out);
        if (!flow) {
            // The error gets the statement's line. A flow other than Normal (break or continue)
            // stops the body and goes up to the enclosing loop.
            flow.error().locate(compiled_.name, stmt->line);
            return flow;
        }
        if (*flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
}

Result<Evaluator::Flow> Evaluator::exec(const Stmt& stmt, std::string& out) {
    // Every statement adds one level to nesting_ and checks the stack floor.
    if (nesting_ >= kMaxRenderNesting || stack_position() < stack_floor_) return too_deep();
    ++nesting_;
    auto flow = exec_inner(stmt, out);
    --nesting_;
    // Output size is checked after each statement, so a render stops soon after it passes
    // kMaxTextBytes rather than at the exact byte.
    if (flow && out.size() > kMaxTextBytes) return too_large("rendered text");
    return flow;
}

// As for expressions, each kind of block has a function of its own.
Result<Evaluator::Flow> Evaluator::exec_inner(const Stmt& stmt, std::string& out) {
    switch (stmt.kind) {
        // Plain template text is appended unchanged.
        case StmtKind::Text: out += static_cast<const TextStmt&>(stmt).text; return Flow::Normal;
        case StmtKind::Print:
            TARNWICK_TRY_VOID(emit(*static_cast<const PrintStmt&>(stmt).expr, out));
            return Flow::Normal;
        case StmtKind::If: return exec_if(static_cast<const IfStmt&>(stmt), out);
        case StmtKind::For: return exec_for(static_cast<const ForStmt&>(stmt), out);
        case StmtKind::Set: return exec_set(static_cast<const SetStmt&>(stmt));
        case StmtKind::SetBlock: return exec_set_block(static_cast<const SetBlockStmt&>(stmt));
        case StmtKind::Macro: {
            const auto& s = static_cast<const MacroStmt&>(stmt);
            // Defining a macro binds a callable in the current frame, with its closure captured at
            // this point.
            set_var(s.symbol, Value::from_callable(std::make_shared<Macro>(s, capture_closure())));
            return Flow::Normal;
        }
        case StmtKind::FilterBlock: return exec_filter_block(static_cast<const FilterBlockStmt&>(stmt), out);
        case StmtKind::With: return exec_with(static_cast<const WithStmt&>(stmt), out);
        case StmtKind::Break: return Flow::Break;
        case StmtKind::Continue: return Flow::Continue;
        // A block runs its body in the current frame, without a scope of its own.
        case StmtKind::Block: return exec_body(static_cast<const BlockStmt&>(stmt).body, out);
    }
    return Flow::Normal;
}

// An elif chain is walked in a loop rather than one level deeper per branch.
Result<Evaluator::Flow> Evaluator::exec_if(const IfStmt& stmt, std::string& out) {
    const IfStmt* s = &stmt;
    while (true) {
        TARNWICK_TRY(Value condition, eval(*s->condition));
        if (condition.is_true()) return exec_body(s->then_body, out);
        // An else body that is a single if statement is taken as the next elif, so a long chain is
        // walked in this loop instead of by recursion.
        if (s->else_body.size() != 1 || s->else_body[0]->kind != StmtKind::If) return exec_body(s->else_body, out);
        s = static_cast<const IfStmt*>(s->else_body[0]);
    }
}

Result<Evaluator::Flow> Evaluator::exec_set(const SetStmt& s) {
    TARNWICK_TRY(Value v, eval(*s.value));
    TARNWICK_TRY_VOID(assign(s.target, std::move(v)));
    return Flow::Normal;
}

Result<Evaluator::Flow> Evaluator::exec_set_block(const SetBlockStmt& s) {
    std::string captured;
    // The captured text becomes a string, passes through the block's filters and is assigned.
    // Nothing is printed.
    TARNWICK_TRY_VOID(exec_body(s.body, captured));
    TARNWICK_TRY(Value v, apply_filters(s.filters, Value::string(std::move(captured))));
    TARNWICK_TRY_VOID(assign(s.target, std::move(v)));
    return Flow::Normal;
}

Result<Evaluator::Flow> Evaluator::exec_filter_block(const FilterBlockStmt& s, std::string& out) {
    std::string captured;
    // The body's flow is returned after the filtered text is printed, so a break or continue
    // inside the block still reaches the enclosing loop.
    TARNWICK_TRY(Flow flow, exec_body(s.body, captured));
    TARNWICK_TRY(Value v, apply_filters(s.filters, Value::string(std::move(captured))));
    v.print(out);
    return flow;
}

Result<Evaluator::Flow> Evaluator::exec_with(const WithStmt& s, std::string& out) {
    std::vector<Value> values;
    // Every value is evaluated in the outer scope before the frame is pushed. So in `with a = 1, b
    // = a`, b gets the outer a, not 1.
    for (const WithAssign& a : s.assigns) {
        TARNWICK_TRY(Value v, eval(*a.value));
        values.push_back(std::move(v));
    }
    push_frame();
    Result<Flow> flow = Flow::Normal;
    // Errors after the push are passed through flow so that pop_frame always runs.
    for (std::size_t i = 0; i < values.size() && flow; ++i) {
        auto assigned = assign(s.assigns[i].target, std::move(values[i]));
        if (!assigned) flow = std::move(assigned).error();
    }
    if (flow) flow = exec_body(s.body, out);
    pop_frame();
    return flow;
}

Result<Evaluator::Flow> Evaluator::exec_for(const ForStmt& s, std::string& out) {
    TARNWICK_TRY(Value iterable, eval(*s.iterable));
    std::shared_ptr<LoopObject> loop;
    // A sequence without a filter is walked in place. Anything else is gathered into a vector by
    // iterate().
    if (iterable.is_seq() && !s.filter) {
        if (iterable.seq_len() == 0) return exec_body(s.else_body, out);
        loop = std::make_shared<LoopObject>(std::move(iterable));
    } else {
        TARNWICK_TRY(std::vector<Value> items, iterable.iterate());
        if (s.filter) {
            std::vector<Value> kept;
            // The filter runs in a temporary frame with the target bound to each item in turn.
            // Afterwards loop.length counts only the kept items.
            push_frame();
            for (Value& item : items) {
                auto assigned = assign(s.target, item);
                auto keep = assigned ? eval(*s.filter) : Result<Value>(std::move(assigned).error());
                if (!keep) {
                    pop_frame();
                    return std::move(keep).error();
                }
                if (keep->is_true()) kept.push_back(std::move(item));
            }
            pop_frame();
            items = std::move(kept);
        }
        // The else body runs only when there is nothing to loop over, never after a break.
        if (items.empty()) return exec_body(s.else_body, out);
        loop = std::make_shared<LoopObject>(std::move(items));
    }

    // One LoopObject is shared by every iteration and set_index moves it, so a loop value kept
    // past its iteration reports the current index.
    const Value loop_value = Value::from_object(loop);
    push_frame();
    Result<Flow> result = Flow::Normal;
    const std::size_t n = loop->size();
    for (std::size_t i = 0; i < n; ++i) {
        loop->set_index(i);
        // Each iteration starts from an empty frame, so variables set in the body do not carry
        // into the next one. `loop` and the target are bound again each time.
        frames_[depth_ - 1].vars.clear();
        set_var(kLoopSymbol, loop_value);
        auto assigned = assign(s.target, loop->at(i));
        if (!assigned) {
            result = std::move(assigned).error();
            break;
        }
        result = exec_body(s.body, out);
        // Continue ends only the current body, so the loop goes on; Break stops the loop.
        if (!result || *result == Flow::Break) break;
    }
    pop_frame();
    if (!result) return result;
    // Break and Continue are consumed here, so they never leave the loop.
    return Flow::Normal;
}

Result<Value> Evaluator::apply_filters(std::span<const FilterCall> filters, Value value) {
    // Filters apply left to right, and each one's arguments are evaluated just before its call.
    for (const FilterCall& f : filters) {
        EvaluatedArgs args;
        TARNWICK_TRY_VOID(eval_args(f.args, args));
        // builtin_filters[f.slot] is the built-in resolved when the template was added, or
        // nullptr. call_filter receives both it and the name.
        auto next = call_filter(env_, f.name, value, args.view(), compiled_.builtin_filters[f.slot]);
        if (!next) {
            next.error().locate(compiled_.name, f.line);
            return next;
        }
        value = std::move(next).value();
    }
    return value;
}

// ---- macros ----

Result<Value> Evaluator::call_macro(const Macro& macro, const CallArgs& args) {
    const MacroStmt& m = macro.stmt();
    // Too many positional arguments, or a keyword naming no parameter, fail before any frame is
    // pushed.
    if (args.size() > m.params.size()) {
        return Error(ErrorKind::TooManyArguments, "macro " + std::string(m.name) + " takes at most " +
                                                      std::to_string(m.params.size()) + " arguments");
    }
    for (std::size_t i = 0; i < args.kwarg_count(); ++i) {
        const std::string_view name = args.kwarg_at(i).name;
        bool known = false;
        for (const MacroParam& p : m.params) known = known || p.name == name;
        if (!known) {
            return Error(ErrorKind::TooManyArguments,
                         "macro " + std::string(m.name) + " has no argument named `" + std::string(name) + "`");
        }
    }
    // Each active macro call counts against kMaxMacroDepth and checks the stack floor.
    if (macro_depth_ >= kMaxMacroDepth || stack_position() < stack_floor_) return too_deep();
    ++macro_depth_;
    // The barrier frame hides the caller's variables, so the macro sees only its parameters, its
    // closure and the top level.
    push_frame(true, &macro.closure());
    Result<Flow> result = Flow::Normal;
    for (std::size_t i = 0; i < m.params.size(); ++i) {
        const MacroParam& p = m.params[i];
        // A parameter takes the positional argument at its index or the keyword of its name.
        // Failing that, its default is evaluated inside the macro's frame, so it can use earlier
        // parameters, as in `macro m(a, b=a)`. Failing both, it is undefined.
        if (const Value* given = args.get(i, p.name)) {
            if (auto storable = check_storable(*given); !storable) {
                result = std::move(storable).error();
                break;
            }
            set_var(p.symbol, *given);
        } else if (p.default_value) {
            auto v = eval(*p.default_value);
            auto storable = v ? check_storable(*v) : Result<void>(std::move(v).error());
            if (!storable) {
                result = std::move(storable).error();
                break;
            }
            set_var(p.symbol, std::move(v).value());
        } else {
            set_var(p.symbol, Value());
        }
    }
    std::string out;
    // The body writes into its own string, and only that text is returned as the call's value.
    if (result) result = exec_body(m.body, out);
    pop_frame();
    --macro_depth_;
    if (!result) return std::move(result).error();
    return Value::string(std::move(out));
}

// ---- expressions ----

Result<void> Evaluator::eval_args(const ArgList& args, EvaluatedArgs& out) {
    // Positional arguments are evaluated first, then keyword arguments, each in source order.
    for (const Expr* e : args.positional) {
        TARNWICK_TRY(Value v, eval(*e));
        out.positional.push_back(std::move(v));
    }
    if (!args.kwargs.empty()) {
        out.kwargs.reserve(args.kwargs.size());
        for (const KwargNode& k : args.kwargs) {
            TARNWICK_TRY(Value v, eval(*k.value));
            out.kwargs.push_back(Kwarg{k.name, std::move(v)});
        }
    }
    return {};
}

Result<void> Evaluator::emit(const Expr& expr, std::string& out) {
    // Printing counts as a level of nesting and checks the stack, just as eval does.
    if (nesting_ >= kMaxRenderNesting || stack_position() < stack_floor_) return too_deep();
    ++nesting_;
    auto emitted = emit_inner(expr, out);
    --nesting_;
    if (emitted && out.size() > kMaxTextBytes) return too_large("rendered text");
    return emitted;
}

Result<void> Evaluator::emit_inner(const Expr& expr, std::string& out) {
    // For `a ~ b`, each side is printed straight into out, recursively, rather than building the
    // joined string first.
    if (expr.kind == ExprKind::Binary && static_cast<const BinaryExpr&>(expr).op == ops::BinaryOp::Concat) {
        const auto& e = static_cast<const BinaryExpr&>(expr);
        TARNWICK_TRY_VOID(emit(*e.left, out));
        return emit(*e.right, out);
    }
    if (expr.kind == ExprKind::Const) {
        // Constants are printed directly, without copying them into a new Value first.
        static_cast<const ConstExpr&>(expr).value.print(out);
        return {};
    }
    TARNWICK_TRY(Value v, eval(expr));
    v.print(out);
    return {};
}

Result<Value> Evaluator::eval(const Expr& expr) {
    // Every expression level adds one to nesting_ and checks the stack floor, and any error gets
    // this expression's line.
    if (nesting_ >= kMaxRenderNesting || stack_position() < stack_floor_) return too_deep();
    ++nesting_;
    auto result = eval_inner(expr);
    --nesting_;
    if (!result) result.error().locate(compiled_.name, expr.line);
    return result;
}

// Each kind of expression has a function of its own, so that a level of nesting costs only the
// stack of the kind at hand.
Result<Value> Evaluator::eval_inner(const Expr& expr) {
    switch (expr.kind) {
        case ExprKind::Const: return static_cast<const ConstExpr&>(expr).value;
        case ExprKind::Var: return eval_var(static_cast<const VarExpr&>(expr));
        case ExprKind::GetAttr: return eval_get_attr(static_cast<const GetAttrExpr&>(expr));
        case ExprKind::GetItem: return eval_get_item(static_cast<const GetItemExpr&>(expr));
        case ExprKind::Slice: return eval_slice(static_cast<const SliceExpr&>(expr));
        case ExprKind::Call: return eval_call(static_cast<const CallExpr&>(expr));
        case ExprKind::Filter: return eval_filter(static_cast<const FilterExpr&>(expr));
        case ExprKind::Test: return eval_test(static_cast<const TestExpr&>(expr));
        case ExprKind::Unary: return eval_unary(static_cast<const UnaryExpr&>(expr));
        case ExprKind::Binary: return eval_binary(static_cast<const BinaryExpr&>(expr));
        case ExprKind::Compare: return eval_compare(static_cast<const CompareExpr&>(expr));
        case ExprKind::Logical: return eval_logical(static_cast<const LogicalExpr&>(expr));
        case ExprKind::Cond: return eval_cond(static_cast<const CondExpr&>(expr));
        case ExprKind::List: return eval_list(static_cast<const ListExpr&>(expr));
        case ExprKind::Dict: return eval_dict(static_cast<const DictExpr&>(expr));
    }
    return Value();
}

Result<Value> Evaluator::eval_var(const VarExpr& e) {
    // A variable wins over a function of the same name. A known function name becomes a
    // FunctionRef value, and any other name gives undefined.
    if (const Value* v = find_var(e.symbol, e.name)) return *v;
    if (has_function(env_, e.name)) return Value::from_callable(std::make_shared<FunctionRef>(env_, e.name));
    return Value();
}

Result<Value> Evaluator::eval_get_attr(const GetAttrExpr& e) {
    TARNWICK_TRY(Value object, eval(*e.object));
    // An attribute lookup on undefined is an error here, while a lookup on any other value is left
    // to get_attr.
    if (object.is_undefined()) return undefined_lookup("attribute `" + std::string(e.name) + "`");
    return object.get_attr(e.name);
}

Result<Value> Evaluator::eval_get_item(const GetItemExpr& e) {
    TARNWICK_TRY(Value object, eval(*e.object));
    // The index is evaluated before the undefined check, so errors from the index come first.
    TARNWICK_TRY(Value index, eval(*e.index));
    if (object.is_undefined()) return undefined_lookup("item " + index.to_string());
    return object.get_item(index);
}

Result<Value> Evaluator::eval_slice(const SliceExpr& e) {
    TARNWICK_TRY(Value object, eval(*e.object));
    // Bounds that are not written stay as undefined Values when passed to ops::slice.
    Value bounds[3];
    const Expr* parts[3] = {e.start, e.stop, e.step};
    for (int i = 0; i < 3; ++i) {
        if (parts[i]) {
            TARNWICK_TRY(bounds[i], eval(*parts[i]));
        }
    }
    if (object.is_undefined()) return undefined_lookup("a slice");
    return ops::slice(object, bounds[0], bounds[1], bounds[2]);
}

Result<Value> Evaluator::eval_filter(const FilterExpr& e) {
    TARNWICK_TRY(Value input, eval(*e.input));
    EvaluatedArgs args;
    TARNWICK_TRY_VOID(eval_args(e.call.args, args));
    // The slot selects the built-in filter resolved for this call when the template was added.
    return call_filter(env_, e.call.name, input, args.view(), compiled_.builtin_filters[e.call.slot]);
}

Result<Value> Evaluator::eval_test(const TestExpr& e) {
    TARNWICK_TRY(Value input, eval(*e.input));
    EvaluatedArgs args;
    TARNWICK_TRY_VOID(eval_args(e.args, args));
    TARNWICK_TRY(bool passed, call_test(env_, e.name, input, args.view(), compiled_.builtin_tests[e.slot]));
    // `is not` flips the result through passed != negated.
    return Value(passed != e.negated);
}

Result<Value> Evaluator::eval_unary(const UnaryExpr& e) {
    TARNWICK_TRY(Value operand, eval(*e.operand));
    switch (e.op) {
        // `not` works on the truth of any value, while - and + are left to ops.
        case UnaryOp::Not: return Value(!operand.is_true());
        case UnaryOp::Neg: return ops::negate(operand);
        case UnaryOp::Pos: return ops::positive(operand);
    }
    return operand;
}

Result<Value> Evaluator::eval_binary(const BinaryExpr& e) {
    // Both operands are always evaluated, left first, before the operator is applied.
    TARNWICK_TRY(Value left, eval(*e.left));
    TARNWICK_TRY(Value right, eval(*e.right));
    return ops::binary(e.op, left, right);
}

Result<Value> Evaluator::eval_compare(const CompareExpr& e) {
    TARNWICK_TRY(Value left, eval(*e.first));
    Value result;
    // A chain such as `1 < x < 10` compares pairwise, evaluating each operand once. It stops at
    // the first false result without evaluating the remaining operands, and its value is the
    // result of the last comparison made.
    for (const CompareStep& step : e.steps) {
        TARNWICK_TRY(Value right, eval(*step.operand));
        TARNWICK_TRY(result, ops::binary(step.op, left, right));
        if (!result.is_true()) break;
        left = std::move(right);
    }
    return result;
}

Result<Value> Evaluator::eval_logical(const LogicalExpr& e) {
    TARNWICK_TRY(Value left, eval(*e.left));
    // An operand is returned, not a boolean: `0 or 'x'` gives 'x', and `'' and f()` gives ''
    // without calling f.
    if (e.op == LogicalOp::And) return left.is_true() ? eval(*e.right) : Result<Value>(std::move(left));
    return left.is_true() ? Result<Value>(std::move(left)) : eval(*e.right);
}

Result<Value> Evaluator::eval_cond(const CondExpr& e) {
    TARNWICK_TRY(Value condition, eval(*e.condition));
    if (condition.is_true()) return eval(*e.then_value);
    // Without an else, a false condition gives undefined.
    return e.else_value ? eval(*e.else_value) : Result<Value>(Value());
}

Result<Value> Evaluator::eval_list(const ListExpr& e) {
    std::vector<Value> items;
    items.reserve(e.items.size());
    for (const Expr* item : e.items) {
        TARNWICK_TRY(Value v, eval(*item));
        items.push_back(std::move(v));
    }
    return Value::list(std::move(items));
}

Result<Value> Evaluator::eval_dict(const DictExpr& e) {
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(e.keys.size());
    for (std::size_t i = 0; i < e.keys.size(); ++i) {
        // Each key is evaluated before its value, and the pairs go in source order.
        TARNWICK_TRY(Value k, eval(*e.keys[i]));
        TARNWICK_TRY(Value v, eval(*e.values[i]));
        entries.emplace_back(std::move(k), std::move(v));
    }
    return Value::map(std::move(entries));
}

// One set of arguments whatever is called, evaluated after the callee (or the method's receiver).
Result<Value> Evaluator::eval_call(const CallExpr& call) {
    // There are three ways to call. `x.f(...)` evaluates only x and calls method f on it. A bare
    // name that is not a variable calls the environment's function of that name. Anything else is
    // evaluated and must be a Callable.
    enum class Called { Method, NamedFunction, Value } called = Called::Value;
    Value callee;  // the receiver of a method, or the value called
    std::string_view name;
    if (call.callee->kind == ExprKind::GetAttr) {
        const auto& attribute = static_cast<const GetAttrExpr&>(*call.callee);
        TARNWICK_TRY(callee, eval(*attribute.object));
        called = Called::Method;
        name = attribute.name;
    } else if (call.callee->kind == ExprKind::Var && !find_var(static_cast<const VarExpr&>(*call.callee).symbol,
                                                               static_cast<const VarExpr&>(*call.callee).name)) {
        // A variable of the same name shadows the function, because find_var is tried first.
        called = Called::NamedFunction;
        name = static_cast<const VarExpr&>(*call.callee).name;
    } else {
        TARNWICK_TRY(callee, eval(*call.callee));
    }
    EvaluatedArgs args;
    // Arguments are evaluated after the callee or receiver.
    TARNWICK_TRY_VOID(eval_args(call.args, args));
    switch (called) {
        case Called::Method: return call_method(callee, name, args.view());
        case Called::NamedFunction: return call_function(env_, name, args.view());
        case Called::Value: break;
    }
    if (const Callable* c = callee.as_callable()) return c->call(*this, args.view());
    return not_callable(callee);
}

Result<Value> Evaluator::call_method(const Value& receiver, std::string_view name, const CallArgs& args) {
    // The callback is for the template's data: an engine object's methods are its own.
    if (Object* object = receiver.as_object()) {
        // An object that gives no answer becomes an UnknownMethod error.
        if (auto answered = object->call_method(name, args)) return std::move(*answered);
        return Error(ErrorKind::UnknownMethod,
                     std::string(receiver.kind_name()) + " has no method named " + std::string(name));
    }
    // A map can hold a callable under the name, such as a macro, and it is called with the same
    // arguments.
    if (receiver.is_map()) {
        const Value member = receiver.get_attr(name);
        if (const Callable* c = member.as_callable()) return c->call(*this, args);
    }
    // Otherwise the environment's callback, if one is set, answers for any value.
    if (const auto& callback = env_.registry().unknown_method) return callback(receiver, name, args);
    return Error(ErrorKind::UnknownMethod,
                 std::string(receiver.kind_name()) + " has no method named " + std::string(name));
}

}  // namespace tarnwick::jinja
