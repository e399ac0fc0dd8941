#ifndef KORVEL_FRAMEWORK_LEGACY_CALCULATOR_SUPPORT_H_
#define KORVEL_FRAMEWORK_LEGACY_CALCULATOR_SUPPORT_H_

namespace korvel {

// Lets code that has no context argument (legacy calculators and their
// static type declarations) reach the contract or context in use on the
// calling thread.
class LegacyCalculatorSupport {
 public:
  // Makes `object` the thread's current T for the scope's lifetime and
  // restores the previous one afterwards. Scopes nest.
  template <typename T>
  class Scoped {
   public:
    explicit Scoped(T* object) : saved_(current_) { current_ = object; }
    ~Scoped() { current_ = saved_; }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

    // The thread's current T, or null.
    static T* current() { return current_; }

   private:
    T* saved_;
    static thread_local T* current_;
  };
};

template <typename T>
thread_local T* LegacyCalculatorSupport::Scoped<T>::current_ = nullptr;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_LEGACY_CALCULATOR_SUPPORT_H_
