// The website's progress events: every build and publish message reaches the page as the event
// "site-progress" with the payload {"message": …, "stage": …}. The stages are "build", "backup",
// "clean", "upload" and "done".
//
// Threads: may be called from any thread (the export workers of a build included); events sent
// from one thread arrive in the order sent.
#pragma once

#include <string_view>

#include "jobs/events.h"

namespace site {

inline constexpr std::string_view kProgressEvent = "site-progress";

// Sends one progress message; a failure to deliver it is ignored.
void emit(const jobs::Events& events, std::string_view stage, std::string_view message);

}  // namespace site
