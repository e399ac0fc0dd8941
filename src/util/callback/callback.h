// Callbacks: work handed between threads.
//
// `Closure` takes no argument, `Callback1<A>` one, `ResultCallback<R>` and
// `ResultCallback1<R, A>` return a value. Every callback keeps an execution
// context (base/context.h). A one-shot callback captures its creator's
// context, swaps it in while it runs, and deletes itself at the end of `Run`;
// a permanent (repeatable) one captures an empty context, runs without a
// swap and is deleted by its owner. A one-shot callback is run once, by one
// thread.
//
//   NewCallback(fn, bound...)            one-shot over a function or functor
//   NewCallback(obj, &T::m, bound...)    one-shot over a member function
//   NewPermanentCallback(...)            the same, repeatable
//   ToCallback(callable)                 one-shot closure over an AnyInvocable
//
// Bound arguments come first; the remaining parameters of the function are
// the callback's own arguments.
#ifndef UTIL_CALLBACK_CALLBACK_H_
#define UTIL_CALLBACK_CALLBACK_H_

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "absl/functional/any_invocable.h"
#include "base/callback_utils.h"
#include "base/context.h"

namespace util {
namespace callback_internal {

template <typename R, typename... Args>
class CallbackBase {
 public:
  virtual ~CallbackBase() = default;
  virtual bool IsRepeatable() const { return false; }
  virtual void CheckIsRepeatable() const {}
  virtual R Run(Args... args) = 0;

 protected:
  explicit CallbackBase(bool capture_context) : context_(capture_context) {}
  base::Context context_;
};

}  // namespace callback_internal
}  // namespace util

class Closure : public util::callback_internal::CallbackBase<void> {
 public:
  virtual void UnusedKeyMethod();

 protected:
  explicit Closure(bool capture_context) : CallbackBase(capture_context) {}
};

template <typename A1>
class Callback1 : public util::callback_internal::CallbackBase<void, A1> {
 protected:
  using util::callback_internal::CallbackBase<void, A1>::CallbackBase;
};

template <typename A1, typename A2>
class Callback2 : public util::callback_internal::CallbackBase<void, A1, A2> {
 protected:
  using util::callback_internal::CallbackBase<void, A1, A2>::CallbackBase;
};

template <typename R>
class ResultCallback : public util::callback_internal::CallbackBase<R> {
 protected:
  using util::callback_internal::CallbackBase<R>::CallbackBase;
};

template <typename R, typename A1>
class ResultCallback1 : public util::callback_internal::CallbackBase<R, A1> {
 protected:
  using util::callback_internal::CallbackBase<R, A1>::CallbackBase;
};

namespace util {
namespace callback_internal {

template <typename R, typename... Args>
struct CallbackType;
template <>
struct CallbackType<void> { using type = Closure; };
template <typename A1>
struct CallbackType<void, A1> { using type = Callback1<A1>; };
template <typename A1, typename A2>
struct CallbackType<void, A1, A2> { using type = Callback2<A1, A2>; };
template <typename R>
struct CallbackType<R> { using type = ResultCallback<R>; };
template <typename R, typename A1>
struct CallbackType<R, A1> { using type = ResultCallback1<R, A1>; };

enum class Kind { kPermanent, kOneShot, kToCallback };

[[noreturn]] void FailToCallbackIsRepeatable();

// Runs `fn_` with the callback's arguments; see the kinds above.
template <Kind kKind, typename Fn, typename R, typename... Args>
class FunctorCallback final : public CallbackType<R, Args...>::type {
  using Base = typename CallbackType<R, Args...>::type;

 public:
  explicit FunctorCallback(Fn fn)
      : Base(kKind != Kind::kPermanent), fn_(std::move(fn)) {}

  bool IsRepeatable() const override { return kKind == Kind::kPermanent; }
  void CheckIsRepeatable() const override {
    if constexpr (kKind == Kind::kToCallback) {
      FailToCallbackIsRepeatable();
    } else if constexpr (kKind == Kind::kOneShot) {
      CallbackUtils_::FailIsRepeatable(sizeof...(Args) == 0 ? "Closure"
                                                            : "Callback");
    }
  }

  R Run(Args... args) override {
    if constexpr (kKind == Kind::kPermanent) {
      return fn_(std::forward<Args>(args)...);
    } else {
      // Swap the creator's context in; restore and delete on the way out.
      base::SwapCurrentContext(&this->context_);
      struct Finish {
        FunctorCallback* self;
        ~Finish() {
          base::RestoreCurrentContext(&self->context_);
          delete self;
        }
      } finish{this};
      return std::move(fn_)(std::forward<Args>(args)...);
    }
  }

 private:
  Fn fn_;
};

template <typename... T>
struct TypeList {};

template <size_t N, typename List>
struct DropFirst { using type = List; };
template <size_t N, typename T, typename... Rest>
  requires(N > 0)
struct DropFirst<N, TypeList<T, Rest...>> {
  using type = typename DropFirst<N - 1, TypeList<Rest...>>::type;
};

template <Kind kKind, typename R, typename Fn, typename... Args>
typename CallbackType<R, Args...>::type* Make(TypeList<Args...>, Fn fn) {
  return new FunctorCallback<kKind, Fn, R, Args...>(std::move(fn));
}

template <Kind kKind, typename R, typename... P, typename... B>
auto BindFunction(R (*fn)(P...), B&&... bound) {
  using Rest = typename DropFirst<sizeof...(B), TypeList<P...>>::type;
  return Make<kKind, R>(
      Rest{}, [fn, args = std::make_tuple(std::forward<B>(bound)...)](
                  auto&&... rest) mutable -> R {
        return std::apply(
            [&](auto&... b) -> R {
              return fn(b..., std::forward<decltype(rest)>(rest)...);
            },
            args);
      });
}

template <Kind kKind, typename T, typename C, typename R, typename... P,
          typename... B>
auto BindMember(T* obj, R (C::*method)(P...), B&&... bound) {
  using Rest = typename DropFirst<sizeof...(B), TypeList<P...>>::type;
  return Make<kKind, R>(
      Rest{}, [obj, method, args = std::make_tuple(std::forward<B>(bound)...)](
                  auto&&... rest) mutable -> R {
        return std::apply(
            [&](auto&... b) -> R {
              return (obj->*method)(b..., std::forward<decltype(rest)>(rest)...);
            },
            args);
      });
}

template <Kind kKind, typename T, typename C, typename R, typename... P,
          typename... B>
auto BindMember(const T* obj, R (C::*method)(P...) const, B&&... bound) {
  using Rest = typename DropFirst<sizeof...(B), TypeList<P...>>::type;
  return Make<kKind, R>(
      Rest{}, [obj, method, args = std::make_tuple(std::forward<B>(bound)...)](
                  auto&&... rest) mutable -> R {
        return std::apply(
            [&](auto&... b) -> R {
              return (obj->*method)(b..., std::forward<decltype(rest)>(rest)...);
            },
            args);
      });
}

}  // namespace callback_internal
}  // namespace util

template <typename R, typename... P, typename... B>
auto NewCallback(R (*fn)(P...), B&&... bound) {
  return util::callback_internal::BindFunction<
      util::callback_internal::Kind::kOneShot>(fn, std::forward<B>(bound)...);
}
template <typename R, typename... P, typename... B>
auto NewPermanentCallback(R (*fn)(P...), B&&... bound) {
  return util::callback_internal::BindFunction<
      util::callback_internal::Kind::kPermanent>(fn,
                                                 std::forward<B>(bound)...);
}
template <typename T, typename M, typename... B,
          typename = std::enable_if_t<std::is_member_function_pointer_v<M>>>
auto NewCallback(T* obj, M method, B&&... bound) {
  return util::callback_internal::BindMember<
      util::callback_internal::Kind::kOneShot>(obj, method,
                                               std::forward<B>(bound)...);
}
template <typename T, typename M, typename... B,
          typename = std::enable_if_t<std::is_member_function_pointer_v<M>>>
auto NewPermanentCallback(T* obj, M method, B&&... bound) {
  return util::callback_internal::BindMember<
      util::callback_internal::Kind::kPermanent>(obj, method,
                                                 std::forward<B>(bound)...);
}

namespace util {
namespace functional {

// A one-shot closure that runs `fn` once with its creator's context; null when
// `fn` is empty.
Closure* ToCallback(absl::AnyInvocable<void() &&> fn);

}  // namespace functional
}  // namespace util

#endif  // UTIL_CALLBACK_CALLBACK_H_
