// ThreadSanitizer's options for the backend tests, linked into each test binary of the
// ThreadSanitizer build (scripts/build tsan): ctest, the discovery of the tests and a binary run
// by hand all use the same ones.
//
// ignore_noninstrumented_modules: the C libraries under libvips (GLib, libjpeg...) are not built
// for ThreadSanitizer, and GLib hands their buffers between its threads through futexes it does
// not see, so a report about the copies and fills those libraries make (memcpy, memset, malloc)
// cannot tell a race from a hand-over; they are not checked. Every access of our own code is.
// suppressions: third-party code only, each line with its reason (tsan.supp; none today).
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1 second_deadlock_stack=1 "
         "suppressions='" CRESK_REPOSITORY_DIR "/desktop/tests/tsan.supp'";
}
