/*
 * Initialises libvips at most once per process and applies its global settings.
 */
#include "media/image_library.h"

#include <vips/vips.h>

#include <atomic>
#include <mutex>

namespace media {

namespace {
std::atomic<bool> started{false};
}  // namespace

void start_image_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Set before vips_init, so the flag reads true even when that fails; call_once then counts as
    // done and does not try again.
    started.store(true);
    if (vips_init("brivella-cresk") != 0) return;
    g_log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                    G_LOG_LEVEL_DEBUG),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_concurrency_set(1);
  });
}

bool image_library_started() {
  return started.load();
}

}  // namespace media
