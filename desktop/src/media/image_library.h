// The start-up of the process-wide image library (libvips).
//
// Starting libvips changes the process environment (setenv), which races with any other thread
// starting a child process (ffmpeg, exiftool) at that moment. So it is started on the thread
// that is about to start workers, before they exist: once at application start-up, and by every
// job before it builds its pool (a no-op after the first time). The image functions also start
// it on first use, for callers outside both.
#pragma once

namespace media {

// Starts libvips once per process and settles its settings: no operation cache (every file is
// decoded once), one thread per image (callers run one image per worker), decoder warnings
// kept off standard error (a failure reaches the caller as an error instead). Thread-safe;
// concurrent first callers wait for the first. When libvips cannot start, every later image
// operation fails and says why.
void start_image_library();

// Whether `start_image_library` has run in this process.
bool image_library_started();

}  // namespace media
