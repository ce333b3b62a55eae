// A step of the include expansion that can wait for another step without holding native stack.
//
// The expansion walks blocks, inlines and included files, and an included file is walked
// inside the walk that met its directive: the walk nests once per block, inline and include
// level, hundreds of levels deep. Each nested walk is a `Step`, a coroutine whose frame lives on
// the heap; a step that waits for another (`co_await`) hands it to the loop of `run` and
// suspends, and the loop resumes whichever step is on top of its explicit stack. So the native
// stack stays as shallow at the deepest include as at the first, and the parser, which every
// include calls and which needs a good part of a small thread stack for a deep file, always
// runs near the top of it.
//
// Invariants:
// - A step starts suspended and runs only under `run` or when awaited by a step that does.
// - Every resumption comes from the loop of `run`: a step never resumes another itself.
// - An exception leaving a step (an engine defect) is kept and thrown again where the step is
//   awaited, and by `run`; the frames of every step it passes are destroyed as usual.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovel::includes {

using StepStack = std::vector<std::coroutine_handle<>>;

namespace step_detail {

struct PromiseBase {
  StepStack* stack = nullptr;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  // Suspended at the end, so that the loop finds the step done and goes back to its awaiter.
  std::suspend_always final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct ValuePromise : PromiseBase {
  std::optional<T> value;
  void return_value(T result) { value.emplace(std::move(result)); }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

struct VoidPromise : PromiseBase {
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace step_detail

template <class T = void>
class [[nodiscard]] Step {
 public:
  struct promise_type : std::conditional_t<std::is_void_v<T>, step_detail::VoidPromise,
                                           step_detail::ValuePromise<T>> {
    Step get_return_object() { return Step(Handle::from_promise(*this)); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Step(Step&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Step& operator=(Step&&) = delete;
  Step(const Step&) = delete;
  ~Step() {
    if (handle_) handle_.destroy();
  }

  // Awaiting a step puts it on top of the loop's stack and suspends the awaiting one.
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> awaiting) noexcept {
    handle_.promise().stack = awaiting.promise().stack;
    handle_.promise().stack->push_back(handle_);
  }
  T await_resume() { return handle_.promise().take(); }

  // Runs the step, and every step it waits for, to its end.
  T run() && {
    StepStack stack;
    handle_.promise().stack = &stack;
    stack.push_back(handle_);
    while (!stack.empty()) {
      const std::coroutine_handle<> top = stack.back();
      if (top.done()) {
        stack.pop_back();
        continue;
      }
      top.resume();
    }
    return handle_.promise().take();
  }

 private:
  explicit Step(Handle handle) : handle_(handle) {}
  Handle handle_;
};

}  // namespace tovel::includes
