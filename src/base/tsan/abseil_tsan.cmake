# ThreadSanitizer builds only: every target links this library (see the
# top-level CMakeLists.txt), which wraps abseil's synchronisation entry points.
if(KORVEL_SANITIZE STREQUAL "thread")
  set(_kv_abseil_tsan_wrapped
    _ZN4absl7debian35Mutex4LockEv
    _ZN4absl7debian35Mutex10ReaderLockEv
    _ZN4absl7debian35Mutex7TryLockEv
    _ZN4absl7debian35Mutex13ReaderTryLockEv
    _ZN4absl7debian35Mutex6UnlockEv
    _ZN4absl7debian35Mutex12ReaderUnlockEv
    _ZN4absl7debian35Mutex8LockWhenERKNS0_9ConditionE
    _ZN4absl7debian35Mutex14ReaderLockWhenERKNS0_9ConditionE
    _ZN4absl7debian35Mutex19LockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE
    _ZN4absl7debian35Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE
    _ZN4absl7debian35Mutex25ReaderLockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE
    _ZN4absl7debian35Mutex26ReaderLockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE
    _ZN4absl7debian35Mutex5AwaitERKNS0_9ConditionE
    _ZN4absl7debian35Mutex16AwaitWithTimeoutERKNS0_9ConditionENS0_8DurationE
    _ZN4absl7debian35Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE
    _ZN4absl7debian37CondVar6SignalEv
    _ZN4absl7debian37CondVar9SignalAllEv
    _ZN4absl7debian37CondVar4WaitEPNS0_5MutexE
    _ZN4absl7debian37CondVar15WaitWithTimeoutEPNS0_5MutexENS0_8DurationE
    _ZN4absl7debian37CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE
    _ZN4absl7debian312Notification6NotifyEv
    _ZNK4absl7debian312Notification19WaitForNotificationEv
    _ZNK4absl7debian312Notification30WaitForNotificationWithTimeoutENS0_8DurationE
    _ZNK4absl7debian312Notification31WaitForNotificationWithDeadlineENS0_4TimeE
    _ZN4absl7debian315BlockingCounter14DecrementCountEv
    _ZN4absl7debian315BlockingCounter4WaitEv)
  list(TRANSFORM _kv_abseil_tsan_wrapped PREPEND "-Wl,--wrap=")

  add_library(korvel_abseil_tsan STATIC
    ${CMAKE_CURRENT_LIST_DIR}/abseil_tsan_annotations.cc)
  # Not linked to itself through the directory-wide link_libraries().
  set_property(TARGET korvel_abseil_tsan PROPERTY LINK_LIBRARIES "")
  target_link_libraries(korvel_abseil_tsan PUBLIC absl::synchronization)
  target_include_directories(korvel_abseil_tsan PRIVATE ${KV_SRC_ROOT})
  # Always pulled in: abseil's own shared libraries name the wrapped symbols too.
  target_link_options(korvel_abseil_tsan INTERFACE ${_kv_abseil_tsan_wrapped}
    -Wl,--undefined=__wrap__ZN4absl7debian35Mutex4LockEv)

  kv_cc_test(NAME base_tsan_abseil_tsan_annotations_test
    SRCS abseil_tsan_annotations_test.cc
    LIBS absl::synchronization absl::time)
  kv_cc_binary(NAME base_tsan_abseil_tsan_race_check
    SRCS abseil_tsan_race_check.cc
    LIBS absl::synchronization)
  add_test(NAME base_tsan_abseil_tsan_race_check
    COMMAND base_tsan_abseil_tsan_race_check)
  set_tests_properties(base_tsan_abseil_tsan_race_check PROPERTIES
    PASS_REGULAR_EXPRESSION "WARNING: ThreadSanitizer: data race")
endif()
