// ThreadSanitizer's options for the backend tests, linked into each test binary of the
// ThreadSanitizer build (scripts/build tsan): ctest, the discovery of the tests and a binary run
// by hand all read the same suppressions (third-party code only; tsan.supp says why for each).
extern "C" const char* __tsan_default_options() {
  return "suppressions='" CRESK_REPOSITORY_DIR "/desktop/tests/tsan.supp' second_deadlock_stack=1";
}
